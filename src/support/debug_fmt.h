// Debug forms used in log texts: "text" with escapes, Some(..) / None.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

// A text in double quotes, with backslash, quote and control characters escaped.
std::string dbg_str(std::string_view s);

inline std::string dbg(std::string_view s) { return dbg_str(s); }
inline std::string dbg(const std::string& s) { return dbg_str(s); }
inline std::string dbg(const char* s) { return dbg_str(s); }
inline std::string dbg(bool b) { return b ? "true" : "false"; }
template <class T>
  requires std::is_arithmetic_v<T>
std::string dbg(T v) {
  return fmt::format("{}", v);
}

// Some(<debug form>) or None.
template <class T>
std::string dbg_opt(const std::optional<T>& v) {
  return v ? "Some(" + dbg(*v) + ")" : std::string("None");
}

}  // namespace tessaran
