/*
 * Puts the tray icon on the session bus through libayatana-appindicator and tells whether a
 * StatusNotifierWatcher is there to take it. An indicator is given an icon name and a folder
 * rather than pixels, so status_notifier_create first writes the pixbuf out as a PNG and then
 * points the indicator at that folder. The watcher can be asked for once or followed through a
 * callback, and neither needs an item. Being active is what the program requests and being
 * connected is what the watcher's side reports, so the two are kept apart.
 */
#include "shell/tray_sni.h"

#include "platform/app_folders.h"
#include "platform/private_files.h"
#include "platform/safe_save.h"
#include "shell/log_targets.h"
#include "support/log.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <memory>

namespace tessaran::shell {

// An indicator that never makes a status icon of its own when the watcher goes:
// the tray icon offers its own, with the tooltip and the same menu.
struct TessaranIndicator {
  // GObject casts between an instance and its parent type by address, so the parent has to stay
  // the first member, here and in the class struct.
  AppIndicator parent;
};
struct TessaranIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TessaranIndicator, tessaran_indicator, APP_INDICATOR_TYPE)
static void tessaran_indicator_class_init(TessaranIndicatorClass* k) {
  // Clearing the hooks here changes this subclass alone, because GObject gives each class its own
  // copy of the parent's table.
  APP_INDICATOR_CLASS(k)->fallback = nullptr;
  APP_INDICATOR_CLASS(k)->unfallback = nullptr;
}
static void tessaran_indicator_init(TessaranIndicator*) {}

// The connection signal holds a plain pointer to this struct, so it must live as long as the
// indicator does.
struct StatusNotifierItem {
  AppIndicator* indicator = nullptr;
  bool connected = false;
};

namespace {

// Both the file's stem and the icon-name property: a host looks for this name in the
// icon-theme-path folder, so the two uses must stay equal.
constexpr const char* kIconName = "tessaran-desktop-tray";

// The icon as a file a host can read, in app_folders::tray_icon_folder().
std::optional<std::string> write_icon(GdkPixbuf* icon, std::string* error) {
  const auto dir = app_folders::tray_icon_folder();
  if (!dir) {
    *error = "no folder for the tray icon";
    return std::nullopt;
  }
  files::create_private_folders(*dir);
  gchar* png = nullptr;
  gsize size = 0;
  GError* e = nullptr;
  if (!gdk_pixbuf_save_to_buffer(icon, &png, &size, "png", &e, nullptr)) {
    *error = "the tray icon could not be written: " + std::string(e ? e->message : "no PNG");
    if (e) g_error_free(e);
    return std::nullopt;
  }
  auto failed = files::save_whole(*dir / (std::string(kIconName) + ".png"), std::string_view(png, size));
  // The PNG buffer belongs to the caller and is released before the result is looked at, so both
  // outcomes free it.
  g_free(png);
  if (failed) {
    *error = "the tray icon could not be written: " + *failed;
    return std::nullopt;
  }
  // The folder is returned, not the file, since it becomes the icon-theme-path.
  return dir->string();
}

}  // namespace

bool status_notifier_watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  // NameHasOwner is answered by the bus daemon itself and starts no watcher. The call blocks for
  // at most 2000 ms, and an error or a timeout counts as no watcher.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  return present;
}

void watch_status_notifier_watcher(std::function<void(bool)> changed) {
  // GDBus carries only a plain pointer, so the function lives on the heap and the last argument
  // below deletes it with the watch. GDBus also reports the state it finds at the start, so the
  // first call need not mean a change.
  auto* callback = new std::function<void(bool)>(std::move(changed));
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer p) { (*static_cast<std::function<void(bool)>*>(p))(true); },
      [](GDBusConnection*, const char*, gpointer p) { (*static_cast<std::function<void(bool)>*>(p))(false); }, callback,
      [](gpointer p) { delete static_cast<std::function<void(bool)>*>(p); });
}

StatusNotifierItem* status_notifier_create(GtkWidget* menu, GdkPixbuf* icon, const std::string& title, std::string* error) {
  auto theme_path = write_icon(icon, error);
  if (!theme_path) return nullptr;
  // The session bus held from here on: the indicator gets it asynchronously and
  // may look for the watcher before it has it (and then never registers) when
  // the connection still has to be made.
  static GDBusConnection* const session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  (void)session_bus;
  auto* indicator = APP_INDICATOR(g_object_new(tessaran_indicator_get_type(), "id", "tessaran-desktop", "category",
                                               "ApplicationStatus", "icon-name", kIconName, "icon-theme-path",
                                               theme_path->c_str(), nullptr));
  if (!indicator) {
    *error = "the status notifier item could not be created";
    return nullptr;
  }
  auto* item = new StatusNotifierItem{indicator};
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer p) {
                     // The one place where the flag is written; status_notifier_connected only
                     // reads it.
                     static_cast<StatusNotifierItem*>(p)->connected = connected;
                     TLOG_INFO(kShellTarget, "[tray] Status notifier item {}",
                               connected ? "taken by the watcher" : "not shown: no watcher");
                   }),
                   item);
  return item;
}

// Passive keeps the item and its menu, so the same item can be made active again when a watcher
// returns.
void status_notifier_set_active(StatusNotifierItem* item, bool active) {
  app_indicator_set_status(item->indicator, active ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void status_notifier_set_title(StatusNotifierItem* item, const std::string& title) {
  app_indicator_set_title(item->indicator, title.c_str());
}

bool status_notifier_connected(StatusNotifierItem* item) { return item->connected; }

}  // namespace tessaran::shell
