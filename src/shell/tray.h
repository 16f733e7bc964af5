// The tray icon's menu and its listener.
#pragma once

#include "support/app_handle.h"

#include <string>
#include <vector>

namespace tessaran::shell {

inline constexpr const char* kTrayTooltip = "Tessaran Desktop";

const std::vector<MenuEntry>& tray_menu_model();
// The model as this system can carry it out (main thread).
std::vector<MenuEntry> tray_menu_for(AppHandle& app);

// Hears every menu choice (tray and application menu) once the tray exists.
void on_tray_menu_event(AppHandle& app, const std::string& id);

// Step 4 of set-up: the icon with its menu and listener; a failure is logged.
void install_tray(AppHandle& app);

}  // namespace tessaran::shell
