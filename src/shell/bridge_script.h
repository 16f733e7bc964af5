// The script injected into the top frame of every page of the app's origin.
#pragma once

#include <cstddef>
#include <string>

namespace tessaran::shell {

// Name of the script-message channel the page posts to.
inline constexpr const char* kMessageChannel = "tessaran";

// A message of at least this many characters goes as the body of a POST to
// kOrigin + kBridgePath instead: the engine hands a posted text of megabytes to
// the shell far more slowly than a request's body.
inline constexpr size_t kLargeMessage = 64 * 1024;
inline constexpr const char* kBridgePath = "/__bridge";

// The body of the one function, of the argument `b`, that hands the page every
// batch of replies and events: the same program each time, compiled once.
inline constexpr const char* kDeliverFunction = "window.__TESSARAN_IN__.d(b)";
inline constexpr const char* kDeliverArgument = "b";

// A fresh nonce for one window's bridge script: 32 hexadecimal digits.
std::string bridge_nonce();

// Defines window.__TESSARAN__ for the window `label`; every message carries
// `nonce`. `can_hide_from_capture` is the window seam's answer, which the page
// reads before it claims that a window is hidden from screen capture.
std::string bridge_script(const std::string& label, const std::string& nonce, bool can_hide_from_capture);

}  // namespace tessaran::shell
