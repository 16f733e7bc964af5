// The script injected into the top frame of every page of the app's origin.
#pragma once

#include <string>

namespace tessaran::shell {

// Name of the script-message channel the page posts to.
inline constexpr const char* kMessageChannel = "tessaran";

// A fresh nonce for one window's bridge script: 32 hexadecimal digits.
std::string bridge_nonce();

// Defines window.__TESSARAN__ for the window `label`; every message carries `nonce`.
std::string bridge_script(const std::string& label, const std::string& nonce);

}  // namespace tessaran::shell
