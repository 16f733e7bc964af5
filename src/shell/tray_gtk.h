// The tray icon as a GtkStatusIcon (XEmbed tray hosts).
#pragma once

#include "support/app_handle.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tessaran::shell {

// The application's default window icon, 256 x 256 RGBA.
GdkPixbuf* default_window_icon();

// The menu opens on a left and on a right click; a choice calls `on_choice` with its id.
std::variant<GtkStatusIcon*, std::string> tray_create(const std::vector<MenuEntry>& menu, const std::string& tooltip,
                                                      GdkPixbuf* icon, std::function<void(const std::string&)> on_choice);
void tray_set_tooltip(GtkStatusIcon* tray, const std::string& text);
// True while a tray host has embedded the icon.
bool tray_is_shown(GtkStatusIcon* tray);

}  // namespace tessaran::shell
