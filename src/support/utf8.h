// UTF-8 text rules shared by every module: validity, lossy decoding, cutting at
// a character boundary, splitting into characters and trimming white space.
// Ill-formed input is read in the Unicode / WHATWG way ("maximal subparts"):
// each maximal ill-formed prefix of a sequence is one unit, and lossy decoding
// writes one U+FFFD for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The unit at s[i] (i < s.size()): a whole character, or one maximal
// ill-formed subpart (at least one byte).
struct Unit {
  size_t size = 0;
  bool valid = false;
};
Unit unit_at(std::string_view s, size_t i);

bool valid(std::string_view s);

// Every ill-formed unit replaced by U+FFFD; valid text is returned as it is.
std::string lossy(std::string_view s);

// The lossy decoding of `s`, or nothing when `s` is valid as it stands (so that a
// caller holding the bytes can keep its buffer).
std::optional<std::string> repaired(std::string_view s);

// The longest beginning of at most `max_bytes` bytes that does not end inside a
// character (`s` is valid UTF-8).
std::string_view cut(std::string_view s, size_t max_bytes);

// The first `n` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n);

// The units of the text in order, each a byte range of it.
std::vector<std::string_view> chars(std::string_view s);

// The text without Unicode White_Space at its start / at both ends.
std::string_view trim_start(std::string_view s);
std::string_view trim(std::string_view s);

}  // namespace tessaran::utf8
