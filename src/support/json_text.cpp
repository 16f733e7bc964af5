#include "support/json_text.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace tessaran {
namespace {

// Whether any of eight bytes is '"', '\\' or below 0x20.
constexpr bool special_byte(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto zero_in = [](uint64_t v) { return (v - ones) & ~v & highs; };
  return (zero_in(w ^ (ones * '"')) | zero_in(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs)) != 0;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_json_text(std::string_view t) {
  size_t i = 0;
  const size_t n = t.size();
  if (t.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  const auto ws = [&] {
    while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  const auto digits = [&] {
    const size_t from = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  const auto string = [&] {  // at '"'
    if (i >= n || t[i] != '"') return false;
    for (++i; i < n;) {
      // Eight bytes at a time while none is a quote, a backslash or a control character.
      for (uint64_t w; i + 8 <= n && (std::memcpy(&w, t.data() + i, 8), !special_byte(w));) i += 8;
      if (i >= n) break;
      const auto c = static_cast<unsigned char>(t[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      ++i;
      if (c != '\\') continue;
      if (i >= n) return false;
      const char e = t[i++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i)
          if (i >= n || !hex_digit(t[i])) return false;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  };
  const auto key = [&] {
    ws();
    if (!string()) return false;
    ws();
    if (i >= n || t[i] != ':') return false;
    ++i;
    return true;
  };
  std::string open;  // the containers around the next value
  while (true) {
    ws();
    if (i >= n) return false;
    const char c = t[i];
    if (c == '{' || c == '[') {
      ++i;
      ws();
      if (i < n && t[i] == (c == '{' ? '}' : ']')) {
        ++i;
      } else {
        open.push_back(c);
        if (c == '{' && !key()) return false;
        continue;
      }
    } else if (c == '"') {
      if (!string()) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-') ++i;
      if (i < n && t[i] == '0') {
        ++i;
      } else if (i >= n || t[i] < '1' || t[i] > '9' || !digits()) {
        return false;
      }
      if (i < n && t[i] == '.' && (++i, !digits())) return false;
      if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
      }
    } else {
      bool word = false;
      for (std::string_view w : {"true", "false", "null"})
        if (t.substr(i, w.size()) == w) {
          i += w.size();
          word = true;
          break;
        }
      if (!word) return false;
    }
    // A value is complete: close what it completes, or go on to the next one.
    while (true) {
      ws();
      if (open.empty()) return i == n;
      if (i >= n) return false;
      if (t[i] == (open.back() == '{' ? '}' : ']')) {
        ++i;
        open.pop_back();
        continue;
      }
      if (t[i] != ',') return false;
      ++i;
      if (open.back() == '{' && !key()) return false;
      break;
    }
  }
}

}  // namespace tessaran
