// The log targets the shell's files write under.
#pragma once

namespace tessaran::shell {

inline constexpr const char* kShellTarget = "tessaran_desktop_lib::shell";
// Start-up, tray and shortcut lines, logged under the library's own target.
inline constexpr const char* kLibTarget = "tessaran_desktop_lib";

}  // namespace tessaran::shell
