// System-wide hot keys on X11: passive key grabs on the root window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::shell {

// Grabs every key ("Alt+Shift+Space") with each combination of the lock keys
// (Caps Lock, Num Lock); all or none: a key another program holds releases the
// ones taken before and gives the error text, in Japanese: the settings screen shows
// it to the user. `on_press` runs on the main thread
// once per press (key repeat is not a new press).
std::optional<std::string> hotkeys_grab(const std::vector<std::string>& keys, std::function<void(size_t)> on_press);

}  // namespace tessaran::shell
