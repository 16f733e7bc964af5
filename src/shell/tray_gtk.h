// The tray icon: a StatusNotifierItem (libayatana-appindicator) while a
// StatusNotifierWatcher is on the session bus, else a GtkStatusIcon (XEmbed tray
// hosts); it follows the watcher as it comes and goes. One menu for both.
#pragma once

#include "support/app_handle.h"
#include "support/outcome.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaran::shell {

struct TrayIcon;

// The application's default window icon, 256 x 256 RGBA.
GdkPixbuf* default_window_icon();

// The menu opens on a left and on a right click; a choice calls `on_choice` with its id.
Outcome<TrayIcon*> tray_create(const std::vector<MenuEntry>& menu, const std::string& tooltip, GdkPixbuf* icon,
                               std::function<void(const std::string&)> on_choice);
// The tooltip of the status icon (none while its menu is shown), and the title of the item.
void tray_set_tooltip(TrayIcon* tray, const std::string& text);
// True while a tray host shows the icon: the watcher has taken the item, or an
// XEmbed host has embedded the status icon.
bool tray_is_shown(TrayIcon* tray);
// The status icon while it is the one offered, else nullptr.
GtkStatusIcon* tray_status_icon(TrayIcon* tray);
// True while the icon is offered as a StatusNotifierItem.
bool tray_uses_status_notifier(TrayIcon* tray);

}  // namespace tessaran::shell
