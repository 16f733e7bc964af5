// The six system-wide shortcuts and what a press does.
#pragma once

#include "support/app_handle.h"

#include <string>
#include <vector>

namespace tessaran::shell {

// In registration order: Alt+Space, Alt+Shift+Space, Alt+R, Alt+T, Alt+P, Alt+Shift+S.
const std::vector<std::string>& global_shortcuts();

// Step 3 of set-up: registers all six or none; a failure is logged. The outcome
// stays on `app` for the pages (get_app_config).
void install_global_shortcuts(AppHandle& app);

// The handler of a press of shortcut `index`; `passthrough` is the overlay's
// click-through flag that Alt+P flips.
void on_global_shortcut(AppHandle& app, size_t index, bool& passthrough);

}  // namespace tessaran::shell
