// The tray icon on a real X server: whether a tray host shows it, its menu on
// either button (the shield's entry greyed where windows cannot be kept out of
// screen capture), the ids its items carry, and its tooltip (none over the open menu).
#include "shell/tray_gtk.h"

#include "fakes/fake_app.h"
#include "gtk_menu_walk.h"
#include "platform/process.h"
#include "shell/tray.h"
#include "x_server.h"

#include <string>
#include <vector>

// After the test framework: Xlib defines None.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // GtkStatusIcon

namespace tessaran::shell {
namespace {

using testing::children;
using testing::labels_of;
using testing::pump_until;
using testing::xdotool;
using testing::XServer;
using namespace std::chrono_literals;

// The tray menu while it is on screen, or nullptr.
GtkWidget* shown_menu() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) found = child;
  }
  g_list_free(tops);
  return found;
}

// True while a tooltip is on screen.
bool tooltip_shown() {
  bool shown = false;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !shown; l = l->next)
    shown = g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GtkTooltipWindow") && gtk_widget_get_mapped(GTK_WIDGET(l->data));
  g_list_free(tops);
  return shown;
}

// The icon's tooltip (GTK hands over a copy).
std::string tooltip_of(GtkStatusIcon* icon) {
  gchar* text = gtk_status_icon_get_tooltip_text(icon);
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

class TrayGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready() || std::system("command -v trayer >/dev/null") != 0) GTEST_SKIP() << "needs Xvfb and trayer";
    // As set-up makes it for windows that cannot be kept out of screen capture (X11).
    testing::FakeApp app;
    ASSERT_FALSE(app.window("main")->can_prevent_capture());
    auto tray = tray_create(tray_menu_for(app), kTrayTooltip, default_window_icon(),
                            [this](const std::string& id) { chosen_.push_back(id); });
    ASSERT_TRUE(tray.ok());
    tray_ = tray.value();
    ASSERT_FALSE(tray_uses_status_notifier(tray_)) << "no watcher on this bus: the status icon is offered";
    icon_ = tray_status_icon(tray_);
    ASSERT_TRUE(icon_);
  }
  void TearDown() override {
    host_.terminate();
    host_.wait();
    // GTK learns that the host is gone from the event loop: before the next test's host embeds
    // the icons that are left, each is no longer shown.
    pump_until([&] { return !tray_is_shown(tray_); }, 5s);
  }
  void start_tray_host() {
    auto host = process::Child::spawn({.argv = {"/usr/bin/trayer"}});
    ASSERT_TRUE(host) << host.error();
    host_ = host.take();
  }
  // Moves the pointer onto the icon where the tray host shows it, `dx` px right of its middle
  // and `dy` of its heights below it.
  bool point_at_icon(int dx = 0, int dy = 0) {
    GdkRectangle area{};
    // The host embeds the icon before it gives it a place on screen.
    if (!pump_until([&] {
          return gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr) && area.x >= 0 && area.y >= 0 &&
                 area.width > 1 && area.height > 1;
        }, 20s))
      return false;
    return xdotool("mousemove " + std::to_string(area.x + area.width / 2 + dx) + " " +
                   std::to_string(area.y + area.height / 2 + dy * area.height));
  }
  // Clicks the icon with `button` where the tray host shows it.
  bool click_icon(int button) { return point_at_icon() && xdotool("click " + std::to_string(button)); }

  TrayIcon* tray_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
  std::vector<std::string> chosen_;
  process::Child host_;
};

TEST_F(TrayGtk, ShownOnlyOnceATrayHostEmbedsIt) {
  // The loop settles without a host: the icon is not on screen.
  pump_until([] { return false; }, 500ms);
  EXPECT_FALSE(tray_is_shown(tray_));
  // A tray host that starts later picks the icon up.
  start_tray_host();
  EXPECT_TRUE(pump_until([&] { return tray_is_shown(tray_); }, 20s));
  EXPECT_EQ(tooltip_of(icon_), "Tessaran Desktop");
  tray_set_tooltip(tray_, "Tessaran — 録音中");
  EXPECT_EQ(tooltip_of(icon_), "Tessaran — 録音中");
}

// A recording sets its tooltip five times a second: only a different text reaches the icon.
TEST_F(TrayGtk, TheSameTooltipAgainLeavesTheIconAlone) {
  // The status icon hands its tooltip to its tray window, the toplevel of its own type.
  GtkWidget* tray_window = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (std::string_view(G_OBJECT_TYPE_NAME(l->data)) == "GtkTrayIcon") tray_window = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  ASSERT_TRUE(tray_window);
  int changes = 0;
  g_signal_connect(tray_window, "notify::tooltip-text", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer n) {
                     ++*static_cast<int*>(n);
                   }),
                   &changes);
  for (const char* text : {"Tessaran — 録音中", "Tessaran — 録音中", "Tessaran — 録音中", "Tessaran — 一時停止中",
                           "Tessaran — 一時停止中", "Tessaran Desktop"})
    tray_set_tooltip(tray_, text);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(tooltip_of(icon_), "Tessaran Desktop");
  g_signal_handlers_disconnect_by_data(tray_window, &changes);
}

TEST_F(TrayGtk, TheMenuOpensOnEitherButtonAndEachItemCarriesItsId) {
  start_tray_host();
  ASSERT_TRUE(pump_until([&] { return tray_is_shown(tray_); }, 20s));
  GtkWidget* menu = nullptr;
  for (int button : {3, 1}) {
    SCOPED_TRACE(::testing::Message() << "button " << button);
    ASSERT_TRUE(click_icon(button));
    ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()) != nullptr; }));
    EXPECT_EQ(labels_of(menu), (std::vector<std::string>{"録音開始", "録音停止", "—", "オーバーレイを表示",
                                                         "オーバーレイを折りたたむ", "画面共有から非表示", "—",
                                                         "メインウィンドウを表示", "セッション一覧", "AIチャット", "TODO",
                                                         "—", "設定", "—", "Tessaran Desktopを終了"}));
    // The shield's entry promises no hiding this system cannot do: greyed.
    std::vector<std::string> greyed;
    for (GtkWidget* item : children(menu))
      if (!gtk_widget_get_sensitive(item) && !GTK_IS_SEPARATOR_MENU_ITEM(item)) greyed.push_back(testing::label_of(item));
    EXPECT_EQ(greyed, std::vector<std::string>{"画面共有から非表示"});
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(pump_until([] { return shown_menu() == nullptr; }));
  }
  ASSERT_TRUE(menu);
  for (GtkWidget* item : children(menu))
    if (!GTK_IS_SEPARATOR_MENU_ITEM(item)) gtk_menu_item_activate(GTK_MENU_ITEM(item));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"tray_record", "tray_stop", "tray_show", "tray_fold", "tray_shield",
                                               "tray_main", "tray_sessions", "tray_ai", "tray_todo", "tray_settings",
                                               "tray_quit"}));
}

// The tooltip is not over the menu: one shown goes as the menu opens, none comes while it
// is open (a new text is kept for after), and it is back once the menu is closed.
TEST_F(TrayGtk, NoTooltipWhileItsMenuIsShown) {
  start_tray_host();
  ASSERT_TRUE(pump_until([&] { return tray_is_shown(tray_); }, 20s));
  // Into the icon from outside it: a pointer already resting there (an earlier test's click) moves no more.
  ASSERT_TRUE(point_at_icon(0, 2));
  ASSERT_TRUE(point_at_icon());
  ASSERT_TRUE(pump_until(tooltip_shown, 30s)) << "the pointer resting on the icon shows its tooltip";
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(pump_until([] { return shown_menu() != nullptr; }));
  // The pointer moving on the icon while the menu is open is what brings a tooltip up.
  ASSERT_TRUE(point_at_icon(1));
  pump_until([] { return false; }, 1500ms);  // past GTK's hover delay
  EXPECT_FALSE(tooltip_shown());
  EXPECT_EQ(tooltip_of(icon_), "");
  tray_set_tooltip(tray_, "Tessaran — 録音中");
  EXPECT_EQ(tooltip_of(icon_), "");
  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(pump_until([] { return shown_menu() == nullptr; }));
  EXPECT_EQ(tooltip_of(icon_), "Tessaran — 録音中");
}

// A tray host that is already there embeds the icon as soon as it is made, and
// GTK finds nothing to complain about on the way.
TEST(TrayGtkWithAHost, EmbeddedAtOnceWithoutAWarning) {
  if (!XServer::ready() || std::system("command -v trayer >/dev/null") != 0) GTEST_SKIP() << "needs Xvfb and trayer";
  auto spawned = process::Child::spawn({.argv = {"/usr/bin/trayer"}});
  ASSERT_TRUE(spawned) << spawned.error();
  auto host = std::make_optional(spawned.take());
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  ASSERT_TRUE(pump_until([&] { return XGetSelectionOwner(x, selection) != 0; }, 20s)) << "trayer did not start";

  std::vector<std::string> complaints;
  const auto collect = +[](const gchar* domain, GLogLevelFlags, const gchar* message, gpointer out) {
    static_cast<std::vector<std::string>*>(out)->push_back(std::string(domain) + ": " + message);
  };
  const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
  const guint gdk = g_log_set_handler("Gdk", levels, collect, &complaints);
  const guint gtk = g_log_set_handler("Gtk", levels, collect, &complaints);
  auto tray = tray_create(tray_menu_model(), kTrayTooltip, default_window_icon(), [](const std::string&) {});
  ASSERT_TRUE(tray.ok());
  EXPECT_TRUE(pump_until([&] { return tray_is_shown(tray.value()); }, 20s));
  pump_until([] { return false; }, 500ms);  // what the embedding sets off
  g_log_remove_handler("Gdk", gdk);
  g_log_remove_handler("Gtk", gtk);
  EXPECT_EQ(complaints, std::vector<std::string>{});
  host->terminate();
  host->wait();
}

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

}  // namespace
}  // namespace tessaran::shell
