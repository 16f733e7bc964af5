/*
 * Checks text against the JSON grammar and turns it into a tree, both with explicit stacks in
 * place of recursion, so deep nesting uses heap and not call stack. parse_json_text first requires
 * valid UTF-8 and a grammar match, then lets nlohmann parse the text. Only when that parser
 * refuses what the grammar accepts does Builder walk the text again. Builder indexes the text
 * directly and reports no errors, so is_json_text must have accepted the same text before.
 */
#include "support/json_text.h"

#include "support/utf8.h"

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <locale.h>

namespace tessaran {
namespace {

// Whether any of eight bytes is '"', '\\' or below 0x20.
constexpr bool special_byte(uint64_t w) {
  // XOR with a repeated character turns that character's bytes into zero, and zero_in then sets
  // the top bit of a zero byte. A borrow can wrongly flag a byte above a real hit, but never
  // without one, so only the yes or no answer counts. In the last term ~w leaves out bytes from
  // 0x80 up, so UTF-8 sequences are not taken for control characters.
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto zero_in = [](uint64_t v) { return (v - ones) & ~v & highs; };
  return (zero_in(w ^ (ones * '"')) | zero_in(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs)) != 0;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// U+20AC takes the third branch and becomes E2 82 AC. Surrogates are not filtered here; the caller
// replaces them first.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F)), out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The tree of text that is_json_text accepted, built without recursion.
class Builder {
 public:
  explicit Builder(std::string_view t) : t_(t), i_(t.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0) {}

  nlohmann::json build() {
    nlohmann::json root;
    // Pointers to the open containers, outermost first. They stay valid because a container gets
    // no further child while one of its children is open, so its storage does not move.
    std::vector<nlohmann::json*> open;
    // One pending key for each open object; arrays add none, so the last key belongs to the
    // innermost object.
    std::vector<std::string> keys;
    const auto place = [&](nlohmann::json v) -> nlohmann::json* {
      if (open.empty()) return &(root = std::move(v));
      nlohmann::json& top = *open.back();
      if (top.is_array()) {
        top.push_back(std::move(v));
        return &top.back();
      }
      // Assigning through operator[] lets the later value of a repeated key replace the earlier
      // one.
      return &(top[keys.back()] = std::move(v));
    };
    while (true) {
      ws();
      const char c = t_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        auto* made = place(c == '{' ? nlohmann::json::object() : nlohmann::json::array());
        ws();
        // An empty container is complete at once and goes on to the closing loop below without
        // being opened.
        if (t_[i_] == '}' || t_[i_] == ']') {
          ++i_;
        } else {
          open.push_back(made);
          if (c == '{') keys.push_back(key());
          continue;
        }
      } else if (c == '"') {
        place(string());
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        place(number());
      } else {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        i_ += word.size();
        place(c == 'n' ? nlohmann::json(nullptr) : nlohmann::json(c == 't'));
      }
      while (true) {
        ws();
        if (open.empty()) return root;
        const char d = t_[i_++];
        if (d == ',') {
          if (open.back()->is_object()) keys.back() = key();
          break;
        }
        if (open.back()->is_object()) keys.pop_back();
        open.pop_back();
      }
    }
  }

 private:
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  std::string key() {
    ws();
    std::string k = string();
    ws();
    ++i_;  // ':'
    return k;
  }
  uint32_t hex4() {
    uint32_t v = 0;
    std::from_chars(t_.data() + i_, t_.data() + i_ + 4, v, 16);
    i_ += 4;
    return v;
  }
  std::string string() {
    std::string out;
    for (++i_;;) {
      const char c = t_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = t_[i_++];
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && t_.substr(i_, 2) == "\\u") {
            const size_t at = i_;
            i_ += 2;
            const uint32_t low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
              i_ = at;  // the next escape stands on its own
          }
          append_utf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
          break;
        }
        default: out += e;  // '"', '\\', '/'
      }
    }
  }
  nlohmann::json number() {
    const size_t from = i_;
    bool integer = true;
    while (i_ < t_.size() && std::string_view("+-.eE0123456789").find(t_[i_]) != std::string_view::npos)
      integer = integer && t_[i_] != '.' && t_[i_] != 'e' && t_[i_] != 'E', ++i_;
    const char* first = t_.data() + from;
    const char* last = t_.data() + i_;
    if (integer) {
      // Integers keep 64-bit precision, signed with a minus and unsigned without. One that does
      // not fit, such as 18446744073709551616, falls through and becomes a double.
      if (*first == '-') {
        int64_t v = 0;
        if (auto [end, ec] = std::from_chars(first, last, v); ec == std::errc() && end == last) return v;
      } else {
        uint64_t v = 0;
        if (auto [end, ec] = std::from_chars(first, last, v); ec == std::errc() && end == last) return v;
      }
    }
    // Rounded as JSON.parse rounds: to the nearest double, beyond its range to an
    // infinity or zero.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l needs a terminated string, hence the copy. The C locale keeps '.' the decimal point
    // whatever locale the process has set.
    return strtod_l(std::string(first, last).c_str(), nullptr, c_locale);
  }

  std::string_view t_;
  size_t i_;
};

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
    // The word loop stops at a block with a special byte or when fewer than eight bytes are left.
    // The code after it then takes one byte or one escape and tries the words again.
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
        // An object's key and colon are consumed here and after each comma, so the outer loop
        // always starts at a value.
        if (c == '{' && !key()) return false;
        continue;
      }
    } else if (c == '"') {
      if (!string()) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-') ++i;
      if (i < n && t[i] == '0') {
        // Only a fraction or an exponent may continue a leading zero: in 01 the 1 is left over and
        // is refused below, being neither a comma, a closer nor the end.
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
      // A closer straight after a comma also ends here, so [1,] is refused.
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

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  // The grammar check lets bytes from 0x80 up pass inside strings unexamined, so the encoding
  // needs its own check first.
  if (!utf8::valid(text) || !is_json_text(text)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) return value;
  // What the library refuses of JSON text: an unpaired surrogate, a number out of range.
  return Builder(text).build();
}

}  // namespace tessaran
