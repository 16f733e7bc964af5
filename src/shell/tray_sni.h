// The StatusNotifierItem side of the tray icon (libayatana-appindicator).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tessaran::shell {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct StatusNotifierItem;

// True when the session bus has a StatusNotifierWatcher now (asked at once, with
// a short bound); false without a session bus.
bool status_notifier_watcher_present();
// Calls `changed` on the main thread whenever a watcher appears or vanishes.
void watch_status_notifier_watcher(std::function<void(bool present)> changed);

// An item with `menu`, the icon (written as a PNG under the user's runtime
// folder, where hosts read it) and `title`; passive until activated. nullptr and
// the reason in `error` when it cannot be made.
StatusNotifierItem* status_notifier_create(GtkWidget* menu, GdkPixbuf* icon, const std::string& title, std::string* error);
void status_notifier_set_active(StatusNotifierItem* item, bool active);
void status_notifier_set_title(StatusNotifierItem* item, const std::string& title);
// True while the watcher has the item.
bool status_notifier_connected(StatusNotifierItem* item);

}  // namespace tessaran::shell
