/*
 * Walks text one UTF-8 sequence at a time, with sequence_length() as the step that the splitting,
 * trimming and repairing functions share. A byte that begins no valid sequence is handled as a
 * unit of one byte, so a walk moves on even through broken text. The trimming and splitting
 * functions return views into the caller's text, which must outlive them; utf8_lossy() returns a
 * string of its own.
 */
#include "stt/sherpa_text.h"

#include <system_error>

namespace tessaran::stt {

namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0.
size_t sequence_length(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // Checked before the later bytes are read, so a sequence cut off at the end of the text is
  // refused without reading past n.
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (len == 2 && c < 0xC2) return 0;
  if (len == 3) {
    unsigned cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    // Refuses values that fit a shorter form, such as E0 80 80 for 0, and the surrogates.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  if (len == 4) {
    unsigned cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return len;
}

// Expects one whole sequence that sequence_length() accepted and checks nothing itself: E3 80 80
// gives 0x3000.
unsigned decode(std::string_view c) {
  auto* p = reinterpret_cast<const unsigned char*>(c.data());
  switch (c.size()) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default: return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

bool is_white_space(unsigned cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string utf8_lossy(const char* s) {
  std::string_view in(s);
  std::string out;
  out.reserve(in.size());
  auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  while (i < in.size()) {
    size_t len = sequence_length(p + i, in.size() - i);
    if (len) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so E3 81 followed by "a" becomes two replacement characters and
      // then "a".
      ++i;
    }
  }
  return out;
}

std::vector<std::string_view> utf8_chars(std::string_view s) {
  std::vector<std::string_view> out;
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    size_t len = sequence_length(p + i, s.size() - i);
    if (len == 0) len = 1;  // a stray byte counts as one character
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    size_t len = sequence_length(p + i, s.size() - i);
    if (len == 0 || !is_white_space(decode(s.substr(i, len)))) break;
    i += len;
  }
  return s.substr(i);
}

// The units are found from the front and then dropped from the back, with `end` counted in bytes:
// "a" followed by E3 80 80 goes from 4 to 1.
std::string_view trim(std::string_view s) {
  s = trim_start(s);
  auto chars = utf8_chars(s);
  size_t end = s.size();
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    auto* p = reinterpret_cast<const unsigned char*>(it->data());
    // The validity test comes first because utf8_chars() also yields stray bytes: a lone byte 85
    // would otherwise decode to U+0085 and be trimmed as white space.
    if (sequence_length(p, it->size()) != it->size() || !is_white_space(decode(*it))) break;
    end -= it->size();
  }
  return s.substr(0, end);
}

}  // namespace tessaran::stt
