#include "audio/transcript.h"

namespace tessaran::audio {

std::string lossy_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void emit_ordered(AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) {
  app.emit_json(event, payload.dump());
}

nlohmann::ordered_json transcript_json(std::string_view type, const std::string& text, std::string_view source,
                                       const std::optional<std::optional<std::string>>& detected_lang) {
  nlohmann::ordered_json j;
  j["type"] = type;
  j["text"] = lossy_utf8(text);
  j["source"] = source;
  if (detected_lang) j["detectedLang"] = *detected_lang ? nlohmann::ordered_json(**detected_lang) : nullptr;
  return j;
}

namespace {
bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
// Decodes the code point at i (valid UTF-8 assumed), returns its length.
size_t cp_at(const std::string& s, size_t i, uint32_t& cp) {
  unsigned char c = s[i];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  if (i + len > s.size()) len = 1;
  cp = len == 1 ? c : c & (0xff >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return len;
}
}  // namespace

std::string trim_unicode(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    uint32_t cp;
    size_t len = cp_at(s, b, cp);
    if (!is_unicode_space(cp)) break;
    b += len;
  }
  // Scan forward for the end of the last non-space character.
  size_t last_end = b;
  for (size_t i = b; i < e;) {
    uint32_t cp;
    size_t len = cp_at(s, i, cp);
    i += len;
    if (!is_unicode_space(cp)) last_end = i;
  }
  return s.substr(b, last_end - b);
}

}  // namespace tessaran::audio
