// The application menu, the accelerator texts, and the menu-event forwarding.
#pragma once

#include "support/app_handle.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::shell {

struct Accelerator {
  bool ctrl = false, shift = false, alt = false, super = false;
  std::string key;  // the key's name as GDK knows it: "n", "comma", "slash", "space", "F5"
  bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl+Shift+N" -> Ctrl+Shift+n. CmdOrCtrl (and CommandOrControl) is Ctrl
// here; a modifier given twice counts once. Nothing for an unknown modifier or key.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The menu bar of the main window, left to right.
const std::vector<Submenu>& app_menu_model();

// Quitting works whatever the page is doing: its key acts before the page sees it,
// and while the page's open dialogs hold the other items.
bool acts_before_the_page(std::string_view id);

// Emits `menu-event` with `id` to every window, by way of window `label`: nothing
// when that window does not exist.
void emit_menu_event(AppHandle& app, std::string_view label, const std::string& id);

// The application-wide listener: every choice reaches the pages as menu-event.
void forward_menu_event(AppHandle& app, const std::string& id);

// Step 5 of set-up: build the menu bar, set it on `main`, take it from `overlay`,
// register the forwarder. The build error, if any, ends start-up.
std::optional<std::string> install_app_menu(AppHandle& app);

}  // namespace tessaran::shell
