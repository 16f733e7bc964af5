// What every fuzz target shares: a check that aborts with its reason (libFuzzer
// then keeps the input), and the second opinion on JSON text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, ...)                                             \
  do {                                                                    \
    if (!(cond)) {                                                        \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, "  " __VA_ARGS__);                             \
      std::fprintf(stderr, "\n");                                         \
      std::abort();                                                       \
    }                                                                     \
  } while (0)

namespace fuzz {

inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text made alike where JSON.parse and nlohmann's reader part ways, without
// changing whether it is JSON by RFC 8259's grammar: every \uXXXX escape becomes
// \u0041 (the library refuses unpaired surrogates), and every run of digits
// outside strings keeps its first digit and at most one 0 after it (the library
// refuses numbers beyond a double's range). The shortened run keeps what the
// grammar looks at: whether it is empty and whether a 0 leads a longer run.
inline std::string comparable_json(std::string_view t) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string out;
  out.reserve(t.size());
  bool in_string = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      out += c;
      if (c == '"') {
        in_string = false;
      } else if (c == '\\' && i + 1 < t.size()) {
        out += t[++i];
        if (t[i] == 'u')
          for (int k = 0; k < 4 && i + 1 < t.size() && hex(t[i + 1]); ++k, ++i) out += "0041"[k];
      }
    } else if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      out += c;
      if (j - i > 1) out += '0';
      i = j - 1;
    } else {
      in_string = c == '"';
      out += c;
    }
  }
  return out;
}

// Whether `t` is one JSON value by the grammar, as JSON.parse decides it (for
// UTF-8 text), answered by nlohmann's reader over comparable_json.
// A leading byte-order mark is not JSON, nor is a NUL anywhere (the library
// would skip the one and end the text at the other).
inline bool json_by_grammar(std::string_view t) {
  return !t.starts_with("\xEF\xBB\xBF") && t.find('\0') == std::string_view::npos &&
         nlohmann::json::accept(comparable_json(t));
}

// The deepest nesting of arrays and objects, counted outside strings.
inline size_t nesting_depth(std::string_view t) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace fuzz
