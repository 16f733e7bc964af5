/*
 * Turns the JSON arguments of a command into typed C++ values. The Args constructor scans the
 * payload once, checks it and keeps each top-level key with a view of its value's text; a
 * malformed payload is only noted there. The read overloads, text and value look their key up
 * through locate, which throws the noted error, and parse just that value. The parsers return an
 * error text or nothing, and Args::fail turns such a text into an InvalidArgs exception that names
 * the key and the command.
 */
#include "support/command.h"

#include "support/utf8.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tessaran {

// The payload lives here, behind the pointer, so that the views into its text
// stay valid when the Args moves (a short text sits inside the string itself).
struct Args::Index {
  Payload payload;
  // The views point into payload.text, so that text must stay unchanged as long as the entries are
  // used.
  std::vector<std::pair<std::string, std::string_view>> entries;  // key -> value text
  std::optional<std::string> error;                               // malformed payload
};

namespace {

// Indexes the argument object and checks, in the same pass, that the whole
// payload is JSON as RFC 8259 writes it: strings with valid escapes and UTF-8,
// numbers of the JSON grammar, the three literals, nested values to any depth
// up to kMaxDepth. Values are handed out as their text.
class Scanner {
 public:
  // Bounds the recursion of value() and so the stack it takes: an argument may nest 512 brackets,
  // and the 513th is refused. The argument object itself is not counted.
  static constexpr int kMaxDepth = 512;

  explicit Scanner(std::string_view s) : s_(s) {}
  void ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }
  // White space is consumed even when `c` does not follow, so pos() then stands at the character
  // found in its place.
  bool eat(char c) {
    ws();
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool at_end() {
    ws();
    return p_ >= s_.size();
  }
  size_t pos() const { return p_; }
  char peek() {
    ws();
    return p_ < s_.size() ? s_[p_] : '\0';
  }
  // A string token including its quotes.
  std::optional<std::string_view> string_token() {
    ws();
    const size_t start = p_;
    if (!string()) return std::nullopt;
    return s_.substr(start, p_ - start);
  }
  // Any value, checked through to its end.
  std::optional<std::string_view> value_token() {
    // Skipped before `start` is taken, so that a token begins with the value's own first
    // character, by which the readers tell its type.
    ws();
    const size_t start = p_;
    if (!value(0)) return std::nullopt;
    return s_.substr(start, p_ - start);
  }

 private:
  // Expects p_ at the opening quote and leaves it just past the closing one. On failure p_ stays
  // where the check stopped, which gives the byte offset in the constructor's message.
  bool string() {
    if (p_ >= s_.size() || s_[p_] != '"') return false;
    ++p_;
    while (p_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      // JSON allows control characters in a string only as escapes, so a raw line break ends the
      // check.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ >= s_.size()) return false;
        const char e = s_[p_++];
        // Only the four hex digits are checked here. Whether surrogates pair up is left to the
        // JSON library, which parses strings with escapes when they are read.
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++p_)
            if (p_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[p_]))) return false;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
          // strchr also finds the NUL that ends its list, hence the separate test for a NUL after
          // the backslash.
          return false;
        }
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8()) {
        return false;
      }
    }
    return false;
  }
  // One UTF-8 character of two to four bytes (support/utf8's rule).
  bool utf8() {
    const utf8::Unit u = utf8::unit_at(s_, p_);
    if (!u.valid) return false;
    p_ += u.size;
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // Works on a local pointer and moves p_ only on success, so a malformed number is reported at
  // its start.
  bool number() {
    const char* p = s_.data() + p_;
    const char* const end = s_.data() + s_.size();
    const auto digits = [&] {
      const char* start = p;
      while (p < end && digit(*p)) ++p;
      return p > start;
    };
    if (p < end && *p == '-') ++p;
    // Nothing but a fraction or exponent may follow a leading 0. Of 01 only the 0 is taken, and
    // the caller then fails on the 1, where it expects a comma or a closing bracket.
    if (p < end && *p == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    p_ = static_cast<size_t>(p - s_.data());
    return true;
  }
  // Compares just the length of the word; in truex the x is left for the caller, which finds no
  // comma or bracket there.
  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool value(int depth) {
    ws();
    if (p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '{':
      case '[': {
        if (depth >= kMaxDepth) return false;
        const char close = s_[p_] == '{' ? '}' : ']';
        const bool object = close == '}';
        ++p_;
        if (eat(close)) return true;
        // After a comma another element must come, so [1,] is refused: the closing bracket reaches
        // number(), which finds no digit.
        do {
          // string() and number() do not skip white space themselves.
          ws();
          if (object) {
            if (!string() || !eat(':')) return false;
            ws();
          }
          // Numbers, the bulk of the large payloads, without the general dispatch.
          if (p_ < s_.size() && (digit(s_[p_]) || s_[p_] == '-') ? !number() : !value(depth + 1)) return false;
        } while (eat(','));
        return eat(close);
      }
      default: return number();
    }
  }

  std::string_view s_;
  size_t p_ = 0;
};

// The first character is enough, because the tokens come from a payload that the Scanner has
// checked.
bool is_number_token(std::string_view t) {
  return !t.empty() && (t[0] == '-' || (t[0] >= '0' && t[0] <= '9'));
}
bool is_integer_token(std::string_view t) {
  return is_number_token(t) && t.find_first_of(".eE") == std::string_view::npos;
}

// How a value is named in a type complaint.
std::string describe(std::string_view t) {
  if (t.empty()) return "nothing";
  switch (t[0]) {
    case '"': {
      auto j = nlohmann::json::parse(t, nullptr, false);
      std::string s = j.is_string() ? j.get<std::string>() : std::string(t);
      if (s.size() > 64) s = s.substr(0, 64) + "...";
      return fmt::format("string \"{}\"", s);
    }
    case 't': case 'f': return fmt::format("boolean `{}`", t);
    case 'n': return "null";
    case '[': return "sequence";
    case '{': return "map";
    default:
      if (is_integer_token(t)) return fmt::format("integer `{}`", t);
      return fmt::format("floating point `{}`", t);
  }
}

std::string type_error(std::string_view t, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(t), expected);
}

template <class U>
std::optional<std::string> parse_unsigned(std::string_view t, U* out, std::string_view name) {
  if (!is_number_token(t)) return type_error(t, name);
  if (!is_integer_token(t)) return type_error(t, name);
  // A negative integer has the right type but not the right range, so the complaint is about the
  // value. -0 is valid JSON and equals 0, but from_chars takes no minus sign for an unsigned type.
  if (t[0] == '-') {
    if (t == "-0") { *out = 0; return std::nullopt; }
    return fmt::format("invalid value: integer `{}`, expected {}", t, name);
  }
  // Parsed at full width and compared with the limit of U before the cast: 70000 for a u16 is
  // refused, where a bare cast would give 4464.
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size() || v > std::numeric_limits<U>::max())
    return fmt::format("invalid value: integer `{}`, expected {}", t, name);
  *out = static_cast<U>(v);
  return std::nullopt;
}

template <class I>
std::optional<std::string> parse_signed(std::string_view t, I* out, std::string_view name) {
  // Judged by spelling, not by value: 1.0 and 1e3 are refused as floating point although they are
  // whole numbers.
  if (!is_integer_token(t)) return type_error(t, name);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size() || v > std::numeric_limits<I>::max() ||
      v < std::numeric_limits<I>::min())
    return fmt::format("invalid value: integer `{}`, expected {}", t, name);
  *out = static_cast<I>(v);
  return std::nullopt;
}

// A number token of a checked payload as a double or float: one too large for
// the type is refused, one too small for it reads as zero (or its nearest).
template <class F>
std::optional<std::string> parse_float(std::string_view t, F* out, std::string_view name) {
  if (!is_number_token(t)) return type_error(t, name);
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
  // from_chars reports overflow and underflow with the same code and leaves *out untouched.
  if (ec == std::errc::result_out_of_range && ptr == t.data() + t.size()) {
    // Rare: the JSON reader tells overflow (refused) from underflow.
    auto j = nlohmann::json::parse(t, nullptr, false);
    // 1e400 does not come back as a number, so HUGE_VAL takes its place and is refused, while
    // 1e-400 becomes 0. For a float, 1e39 fits the double but turns infinite in the cast.
    const double d = j.is_number() ? j.get<double>() : HUGE_VAL;
    if (std::isinf(static_cast<F>(d))) return fmt::format("invalid value: floating point `{}`, expected {}", t, name);
    *out = static_cast<F>(d);
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != t.data() + t.size()) return type_error(t, name);
  return std::nullopt;
}
std::optional<std::string> parse_double(std::string_view t, double* out) { return parse_float(t, out, "f64"); }

// A JSON array of numbers, parsed straight from the text.
template <class F, class Elem>
std::optional<std::string> parse_array(std::string_view t, std::vector<Elem>* out, std::string_view elem_name, F&& elem) {
  if (t.empty() || t[0] != '[') return type_error(t, "a sequence");
  out->clear();
  // A guess of eight characters per element; a wrong one costs only memory or a reallocation.
  out->reserve(t.size() / 8);
  size_t p = 1, n = t.size() - 1;  // t ends with ']'
  auto skip_ws = [&] { while (p < n && (t[p] == ' ' || t[p] == '\n' || t[p] == '\r' || t[p] == '\t')) ++p; };
  skip_ws();
  if (p == n) return std::nullopt;
  while (true) {
    skip_ws();
    size_t start = p;
    while (p < n && t[p] != ',' && t[p] != ' ' && t[p] != '\n' && t[p] != '\r' && t[p] != '\t') ++p;
    std::string_view tok = t.substr(start, p - start);
    // Tokens end at a comma or white space, so a nested value arrives cut: [[1,2]] gives the token
    // [1.
    if (tok.empty() || tok[0] == '"' || tok[0] == '[' || tok[0] == '{') {
      // A nested value: name it by its first character.
      return type_error(tok, elem_name);
    }
    Elem v{};
    if (auto e = elem(tok, &v)) return e;
    out->push_back(v);
    skip_ws();
    if (p == n) return std::nullopt;
    if (t[p] != ',') return fmt::format("malformed array");
    ++p;
  }
}

// The fast path of a number array (quick_transcribe's samples): the payload is
// already checked, so each element is read where it stands. Anything unusual
// (an element that is no plain number, one out of range) takes parse_array.
template <class F>
std::optional<std::string> parse_float_array(std::string_view t, std::vector<F>* out, std::string_view name) {
  if (t.size() < 2 || t[0] != '[') return type_error(t, "a sequence");
  out->clear();
  out->reserve(t.size() / 8);
  const char* p = t.data() + 1;
  const char* const end = t.data() + t.size() - 1;  // the closing bracket
  const auto ws = [&] {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  };
  // Starts again from the opening bracket. parse_array clears `out` first, so elements already
  // pushed are not doubled.
  const auto slow = [&] { return parse_array(t, out, name, [&](std::string_view tok, F* v) { return parse_float(tok, v, name); }); };
  ws();
  if (p == end) return std::nullopt;
  while (true) {
    // *p may be read even at `end`, since that is the closing bracket inside `t`.
    if (*p != '-' && (*p < '0' || *p > '9')) return slow();
    F v;
    // Stops by itself after the last character of the number, so no token has to be cut out first.
    auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc()) return slow();
    out->push_back(v);
    p = next;
    ws();
    if (p == end) return std::nullopt;
    if (*p != ',') return slow();
    ++p;
    ws();
  }
}

}  // namespace

// The payload moves into the Index before any view of its text is taken. Faults are stored instead
// of thrown, and entries found before a fault stay in the list.
Args::Args(std::string command, Payload payload)
    : command_(std::move(command)), index_(std::make_unique<Index>(Index{std::move(payload), {}, {}})) {
  if (index_->payload.is_bytes) return;
  std::string_view text = index_->payload.text;
  Scanner sc(text);
  // An empty payload, or one of white space alone, counts as a call without arguments, and so does
  // a lone null below.
  if (sc.at_end()) return;
  if (sc.peek() == 'n' && text.find("null") != std::string_view::npos) {
    auto tok = sc.value_token();
    if (tok && *tok == "null" && sc.at_end()) return;
    index_->error = "expected a JSON object";
    return;
  }
  if (!sc.eat('{')) {
    index_->error = "expected a JSON object";
    return;
  }
  if (sc.eat('}')) {
    if (!sc.at_end()) index_->error = "trailing characters after the argument object";
    return;
  }
  while (true) {
    auto key = sc.string_token();
    if (!key || !sc.eat(':')) {
      index_->error = fmt::format("malformed JSON at byte {}", sc.pos());
      return;
    }
    auto value = sc.value_token();
    if (!value) {
      index_->error = fmt::format("malformed JSON at byte {}", sc.pos());
      return;
    }
    std::string k;
    if (key->find('\\') == std::string_view::npos) {
      k = std::string(key->substr(1, key->size() - 2));
    } else {
      auto j = nlohmann::json::parse(*key, nullptr, false);
      if (!j.is_string()) {
        index_->error = "malformed key";
        return;
      }
      k = j.get<std::string>();
    }
    // For a repeated key the last value wins: {"a":1,"a":2} leaves one entry, a with 2.
    bool replaced = false;
    for (auto& [ek, ev] : index_->entries)
      if (ek == k) {
        ev = *value;
        replaced = true;
      }
    if (!replaced) index_->entries.emplace_back(std::move(k), *value);
    // The next round demands a key, so a comma before the closing brace is malformed.
    if (sc.eat(',')) continue;
    if (sc.eat('}')) break;
    index_->error = fmt::format("malformed JSON at byte {}", sc.pos());
    return;
  }
  if (!sc.at_end()) index_->error = "trailing characters after the argument object";
}

// These are defined here because destroying or replacing the unique_ptr needs the complete Index
// type.
Args::Args(Args&&) noexcept = default;
Args& Args::operator=(Args&&) noexcept = default;
Args::~Args() = default;

void Args::fail(std::string_view key, const std::string& reason) const {
  throw InvalidArgs(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// Lets a command reject a malformed payload without reading a key. A byte payload passes.
void Args::require_object() const {
  if (!index_->payload.is_bytes && index_->error) fail("args", *index_->error);
}

// When `required` is set the result always holds a value, since a missing key throws; text() and
// value() dereference it on that strength. Without it, a missing key and a null both give nothing.
std::optional<std::string_view> Args::locate(std::string_view key, bool required) const {
  if (index_->payload.is_bytes) fail(key, "the call carried bytes instead of a JSON object");
  if (index_->error) fail(key, *index_->error);
  for (auto& [k, v] : index_->entries) {
    if (k != key) continue;
    if (v == "null") {
      if (required) return v;  // the reader names the null in its complaint
      return std::nullopt;
    }
    return v;
  }
  if (required) fail(key, fmt::format("command {} missing required key {}", command_, key));
  return std::nullopt;
}

// Never complains: an empty view means a byte payload or an absent key, while a null comes back as
// the text null. The view points into the payload held by this Args.
std::string_view Args::raw(std::string_view key) const {
  if (index_->payload.is_bytes) return {};
  for (auto& [k, v] : index_->entries)
    if (k == key) return v;
  return {};
}

nlohmann::json Args::value(std::string_view key) const {
  // Asked for as required, so an absent key throws but a null is returned as a JSON null.
  auto t = locate(key, true);
  auto j = nlohmann::json::parse(*t, nullptr, false);
  if (j.is_discarded()) fail(key, "malformed JSON value");
  return j;
}

// Each use defines one read overload. BODY becomes a lambda that sees `t` and `out`, so a return
// in it hands back an error text and does not leave read. When read returns false, *out is as the
// caller set it.
#define TESSARAN_ARG_READ(T, BODY)                                         \
  bool Args::read(std::string_view key, bool required, T* out) const {     \
    auto found = locate(key, required);                                    \
    if (!found) return false;                                              \
    std::string_view t = *found;                                           \
    std::optional<std::string> err = [&]() -> std::optional<std::string> BODY(); \
    if (err) fail(key, *err);                                              \
    return true;                                                           \
  }

namespace {

// A string value's text: the index checked the string, so without escapes its
// text between the quotes is its value (a large base64 argument is not parsed).
std::optional<std::string> string_value(std::string_view t, std::string& storage, std::string_view& value) {
  if (t.empty() || t[0] != '"') return type_error(t, "a string");
  if (t.find('\\') == std::string_view::npos) {
    value = t.substr(1, t.size() - 2);
    return std::nullopt;
  }
  auto j = nlohmann::json::parse(t, nullptr, false);
  if (!j.is_string()) return std::string("malformed string");
  storage = j.get<std::string>();
  value = storage;
  return std::nullopt;
}

}  // namespace

// The result points into the payload, or into `storage` if the string had escapes, so both must
// outlive it.
std::string_view Args::text(std::string_view key, std::string& storage) const {
  std::string_view value;
  if (auto err = string_value(*locate(key, true), storage, value)) fail(key, *err);
  return value;
}

// *out serves as the storage. A string with escapes is decoded straight into it and the pointers
// match, so only a view into the payload is copied.
TESSARAN_ARG_READ(std::string, {
  std::string_view value;
  if (auto err = string_value(t, *out, value)) return err;
  if (value.data() != out->data()) out->assign(value);
  return std::nullopt;
})
TESSARAN_ARG_READ(bool, {
  if (t == "true") *out = true;
  else if (t == "false") *out = false;
  else return type_error(t, "a boolean");
  return std::nullopt;
})
TESSARAN_ARG_READ(int64_t, { return parse_signed(t, out, "i64"); })
TESSARAN_ARG_READ(int32_t, { return parse_signed(t, out, "i32"); })
TESSARAN_ARG_READ(uint64_t, { return parse_unsigned(t, out, "u64"); })
TESSARAN_ARG_READ(uint32_t, { return parse_unsigned(t, out, "u32"); })
TESSARAN_ARG_READ(uint16_t, { return parse_unsigned(t, out, "u16"); })
TESSARAN_ARG_READ(double, { return parse_double(t, out); })
TESSARAN_ARG_READ(std::vector<float>, {
  return parse_float_array(t, out, "f32");
})
TESSARAN_ARG_READ(std::vector<double>, { return parse_float_array(t, out, "f64"); })
TESSARAN_ARG_READ(std::vector<uint8_t>, {
  return parse_array(t, out, "u8", [](std::string_view tok, uint8_t* v) {
    // Read as 16 bits and then narrowed: 300 passes parse_unsigned and is refused by the test for
    // 255, while 70000 already fails in parse_unsigned. Both give the same message.
    uint16_t w = 0;
    auto e = parse_unsigned<uint16_t>(tok, &w, "u8");
    if (!e && w > 255) e = fmt::format("invalid value: integer `{}`, expected u8", tok);
    *v = static_cast<uint8_t>(w);
    return e;
  });
})
TESSARAN_ARG_READ(std::vector<std::string>, {
  if (t.empty() || t[0] != '[') return type_error(t, "a sequence");
  auto j = nlohmann::json::parse(t, nullptr, false);
  if (!j.is_array()) return std::string("malformed array");
  out->clear();
  for (auto& e : j) {
    // dump() turns the element back into JSON text, which describe needs: for [1] the error says
    // integer `1`, expected a string.
    if (!e.is_string()) return type_error(e.dump(), "a string");
    out->push_back(e.get<std::string>());
  }
  return std::nullopt;
})
using StringMap = std::map<std::string, std::string>;
// The alias is needed because the comma in the map's template arguments would split the macro's
// argument in two.
TESSARAN_ARG_READ(StringMap, {
  if (t.empty() || t[0] != '{') return type_error(t, "a map");
  auto j = nlohmann::json::parse(t, nullptr, false);
  if (!j.is_object()) return std::string("malformed object");
  out->clear();
  for (auto& [k, v] : j.items()) {
    if (!v.is_string()) return type_error(v.dump(), "a string");
    (*out)[k] = v.get<std::string>();
  }
  return std::nullopt;
})
TESSARAN_ARG_READ(nlohmann::json, {
  if (t == "null") return type_error(t, "a JSON object or array");
  auto j = nlohmann::json::parse(t, nullptr, false);
  if (j.is_discarded()) return std::string("malformed JSON value");
  *out = std::move(j);
  return std::nullopt;
})

#undef TESSARAN_ARG_READ

}  // namespace tessaran
