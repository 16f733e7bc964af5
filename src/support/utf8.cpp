/*
 * Splits byte strings into UTF-8 units and builds checking, repairing, splitting and trimming on
 * that one scan. unit_at decides what is well formed, and callers advance by the size it reports,
 * at least one byte, so their loops also end on broken input. cut looks only at continuation bits
 * and so relies on valid text. Returned views point into the caller's bytes, which must outlive
 * them.
 */
#include "support/utf8.h"

#include <cstring>
#include <utility>

namespace tessaran::utf8 {

namespace {

// Plain char may be signed; without the cast a byte such as 0xE3 could be negative and fail the
// range checks.
uint8_t byte(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// The code point of a valid unit.
uint32_t decode(std::string_view c) {
  const uint8_t lead = byte(c, 0);
  if (c.size() == 1) return lead;
  // The mask keeps the payload bits of the lead byte. For E3 81 82 it is 0x0F, and cp goes 0x3,
  // 0xC1, 0x3042.
  uint32_t cp = lead & (0xFFu >> (c.size() + 1));
  for (size_t k = 1; k < c.size(); ++k) cp = (cp << 6) | (byte(c, k) & 0x3Fu);
  return cp;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_continuation(std::string_view s, size_t i) { return (byte(s, i) & 0xC0) == 0x80; }

}  // namespace

Unit unit_at(std::string_view s, size_t i) {
  const uint8_t c = byte(s, i);
  if (c < 0x80) return {1, true};
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) return {j - i, false};
    const uint8_t d = byte(s, j);
    // The unit ends before the byte that does not fit, so that byte starts the next unit: E3 81 41
    // gives an invalid unit of two bytes, then "A".
    if (d < (k == 0 ? lo : 0x80) || d > (k == 0 ? hi : 0xBF)) return {j - i, false};
  }
  return {j - i, true};
}

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Unit u = unit_at(s, i);
    if (!u.valid) return false;
    i += u.size;
  }
  return true;
}

std::optional<std::string> repaired(std::string_view s) {
  std::string out;
  size_t i = 0, run = 0;  // bytes from `run` to `i` are valid and not yet copied
  const size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    uint64_t word;
    while (i + 8 <= n && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
    if (i >= n) break;
    const Unit u = unit_at(s, i);
    if (!u.valid) {
      if (out.empty()) out.reserve(n + 2);
      out.append(s.substr(run, i - run));
      out += kReplacement;
      run = i + u.size;
    }
    i += u.size;
  }
  // The first bad unit moves run past zero, so zero here means that nothing was replaced.
  if (run == 0) return std::nullopt;
  out.append(s.substr(run));
  return out;
}

std::string lossy(std::string_view s) {
  auto r = repaired(s);
  return r ? std::move(*r) : std::string(s);
}

std::string_view cut(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte left out; while it is a continuation byte, the cut is inside a
  // character. "aあ" cut at 2 steps back to 1 and gives "a".
  size_t end = max_bytes;
  while (end > 0 && is_continuation(s, end)) --end;
  return s.substr(0, end);
}

std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) i += unit_at(s, i).size;
  return s.substr(0, i);
}

std::vector<std::string_view> chars(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    const size_t len = unit_at(s, i).size;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const Unit u = unit_at(s, i);
    if (!u.valid || !is_white_space(decode(s.substr(i, u.size)))) break;
    i += u.size;
  }
  return s.substr(i);
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && is_continuation(s, start) && end - start < 4) --start;
    const Unit u = unit_at(s, start);
    // The size check catches a stray continuation byte after a whole character: for 20 80 the unit
    // at the space ends at 1, not 2, so nothing is trimmed.
    if (!u.valid || start + u.size != end || !is_white_space(decode(s.substr(start, u.size)))) break;
    end = start;
  }
  return s.substr(0, end);
}

}  // namespace tessaran::utf8
