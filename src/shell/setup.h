// The set-up hook and the close-request handler of the two windows.
#pragma once

#include "support/app_handle.h"

#include <chrono>
#include <optional>
#include <string>

namespace tessaran::shell {

inline constexpr std::chrono::milliseconds kKeepOnTopPeriod{800};

// Runs once on the main thread after the windows exist: a look at `main`, the
// overlay's styling, flag and keep-on-top timer, then shortcuts, tray and menu.
// Returns the error of building the menu, which ends start-up.
std::optional<std::string> setup_app(AppHandle& app);

// A close request of `label`: `main` and `overlay` are hidden instead (the overlay
// also emits overlay-set-mode "hidden"); without a tray icon on screen closing
// `main` ends the program, as nothing could bring it back. Returns true when the
// close is prevented.
bool on_close_requested(AppHandle& app, const std::string& label);

}  // namespace tessaran::shell
