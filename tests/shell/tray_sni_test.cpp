// The tray icon as a StatusNotifierItem: a watcher of the test's own on a
// private session bus takes the item, sees its title and icon, reads its menu
// over com.canonical.dbusmenu and clicks every item; when the watcher goes the
// status icon is offered instead, and the item comes back with the watcher.
#include "shell/tray_gtk.h"
#include "shell/tray_sni.h"

#include "gtk_menu_walk.h"
#include "platform/process.h"
#include "shell/tray.h"
#include "x_server.h"

#include <gio/gio.h>

#include <string>
#include <vector>

namespace tessaran::shell {
namespace {

using testing::pump_until;
using testing::XServer;
using namespace std::chrono_literals;

constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

// A StatusNotifierWatcher with a host, on a connection of its own.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(error->message);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* w = static_cast<FakeWatcher*>(self);
          const char* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          if (std::string(method) == "RegisterStatusNotifierItem") w->items_.push_back({sender, service});
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer self) -> GVariant* {
          auto* w = static_cast<FakeWatcher*>(self);
          std::string p = property;
          if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (p == "ProtocolVersion") return g_variant_new_int32(0);
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
          for (auto& [sender, service] : w->items_) g_variant_builder_add(&b, "s", (sender + service).c_str());
          return g_variant_builder_end(&b);
        },
        nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                      &error);
    g_dbus_node_info_unref(node);
    own();
  }
  ~FakeWatcher() {
    release();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  void own() {
    owned_ = false;
    owner_ = g_bus_own_name_on_connection(
        connection_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; }, nullptr, this,
        nullptr);
  }
  void release() {
    if (owner_) g_bus_unown_name(owner_);
    owner_ = 0;
  }
  bool owned() const { return owned_; }

  struct Item {
    std::string sender, service;
  };
  std::vector<Item> items_;

 private:
  GDBusConnection* connection_ = nullptr;
  guint owner_ = 0;
  bool owned_ = false;
};

// A call answered while the main loop runs (the item lives in this process).
GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method, GVariant* params) {
  struct Result {
    GVariant* value = nullptr;
    bool done = false;
  } result;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_dbus_connection_call(
      bus, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer p) {
        auto* r = static_cast<Result*>(p);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        r->done = true;
      },
      &result);
  pump_until([&] { return result.done; });
  g_object_unref(bus);
  return result.value;
}

// The menu's item labels ("—" for a separator) and ids, as the host reads them.
struct Layout {
  std::vector<std::string> labels;
  std::vector<int> ids;
};
Layout read_layout(const std::string& dest, const std::string& menu_path) {
  Layout out;
  GVariant* reply = call(dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const char* type = nullptr;
    const char* label = nullptr;
    if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator") {
      out.labels.push_back("—");
    } else {
      g_variant_lookup(props, "label", "&s", &label);
      out.labels.push_back(label ? label : "");
      out.ids.push_back(id);
    }
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

std::string property(const std::string& dest, const std::string& path, const char* name) {
  GVariant* reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return "<none>";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(value, nullptr)
                        : g_variant_print(value, FALSE);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

class TraySni : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready() || !process::find_on_path("dbus-daemon")) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
    auto daemon = process::find_on_path("dbus-daemon");
    ASSERT_TRUE(daemon);
    auto bus = process::Child::spawn({.argv = {daemon->string(), "--session", "--nofork", "--print-address=1"},
                                      .capture_stdout = true});
    ASSERT_TRUE(bus) << bus.error();
    bus_ = bus.take();
    std::string address;
    char c;
    auto& printed = bus_.output();
    while (printed.wait_readable(std::chrono::seconds(10)) && printed.read(&c, 1) == 1 && c != '\n') address += c;
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
    // The process's session bus from here on: nothing connected to one before.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    watcher_.emplace(address);
    ASSERT_TRUE(pump_until([&] { return watcher_->owned(); }));
  }
  void TearDown() override {
    watcher_.reset();
    bus_.terminate();
    bus_.wait();
  }

  process::Child bus_;
  std::optional<FakeWatcher> watcher_;
};

TEST_F(TraySni, TheWatcherSeesTheItemAndItsMenuAndTheStatusIconStandsInWhileItIsGone) {
  std::vector<std::string> chosen;
  auto created = tray_create(tray_menu_model(), kTrayTooltip, default_window_icon(),
                             [&](const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(created.ok());
  TrayIcon* tray = created.value();
  EXPECT_TRUE(tray_uses_status_notifier(tray));
  EXPECT_EQ(tray_status_icon(tray), nullptr);
  ASSERT_TRUE(pump_until([&] { return !watcher_->items_.empty() && tray_is_shown(tray); }, 10s));

  const auto item = watcher_->items_.back();
  const std::string path = item.service[0] == '/' ? item.service : "/StatusNotifierItem";
  EXPECT_EQ(property(item.sender, path, "Id"), "tessaran-desktop");
  EXPECT_EQ(property(item.sender, path, "Title"), "Tessaran Desktop");
  EXPECT_EQ(property(item.sender, path, "Status"), "Active");
  const std::string icon_dir = property(item.sender, path, "IconThemePath");
  EXPECT_TRUE(std::filesystem::exists(icon_dir + "/" + property(item.sender, path, "IconName") + ".png")) << icon_dir;
  tray_set_tooltip(tray, "Tessaran — 録音中");
  EXPECT_TRUE(pump_until([&] { return property(item.sender, path, "Title") == "Tessaran — 録音中"; }));

  const Layout layout = read_layout(item.sender, property(item.sender, path, "Menu"));
  EXPECT_EQ(layout.labels, (std::vector<std::string>{"録音開始", "録音停止", "—", "オーバーレイを表示",
                                                     "オーバーレイを折りたたむ", "画面共有から非表示", "—",
                                                     "メインウィンドウを表示", "セッション一覧", "AIチャット", "TODO", "—",
                                                     "設定", "—", "Tessaran Desktopを終了"}));
  for (int id : layout.ids) {
    GVariant* r = call(item.sender, property(item.sender, path, "Menu"), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }
  const std::vector<std::string> all_ids = {"tray_record", "tray_stop", "tray_main", "tray_sessions", "tray_ai",
                                            "tray_show", "tray_fold", "tray_shield", "tray_todo", "tray_settings", "tray_quit"};
  EXPECT_TRUE(pump_until([&] { return chosen.size() == all_ids.size(); }));
  EXPECT_EQ(chosen, (std::vector<std::string>{"tray_record", "tray_stop", "tray_show", "tray_fold", "tray_shield",
                                              "tray_main", "tray_sessions", "tray_ai", "tray_todo", "tray_settings",
                                              "tray_quit"}));

  // Without a watcher the status icon is offered, not shown while no XEmbed host takes it.
  watcher_->release();
  ASSERT_TRUE(pump_until([&] { return !tray_uses_status_notifier(tray); }));
  EXPECT_NE(tray_status_icon(tray), nullptr);
  EXPECT_FALSE(tray_is_shown(tray));
  // A watcher that comes back gets the item again.
  size_t registered = watcher_->items_.size();
  watcher_->own();
  EXPECT_TRUE(pump_until([&] { return tray_uses_status_notifier(tray) && watcher_->items_.size() > registered; }, 10s));
  EXPECT_EQ(tray_status_icon(tray), nullptr);
}

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

}  // namespace
}  // namespace tessaran::shell
