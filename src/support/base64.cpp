#include "support/base64.h"

#include <fmt/format.h>

#include <array>

namespace tessaran::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (bytes.size() - i == 1) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::variant<std::vector<uint8_t>, std::string> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return fmt::format("invalid length {}: not a multiple of 4", text.size());
  std::vector<uint8_t> out(text.size() / 4 * 3);
  uint8_t* o = out.data();
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      auto ch = static_cast<unsigned char>(text[i + k]);
      if (k >= 4 - pad) continue;
      int8_t d = kTable[ch];
      if (d < 0) return fmt::format("invalid byte {:#04x} at offset {}", ch, i + k);
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    // Non-canonical: bits below the last byte must be zero.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF)))
      return fmt::format("invalid trailing bits at offset {}", i + 3 - pad);
    *o++ = static_cast<uint8_t>(v >> 16);
    if (pad < 2) *o++ = static_cast<uint8_t>(v >> 8);
    if (pad < 1) *o++ = static_cast<uint8_t>(v);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

}  // namespace tessaran::base64
