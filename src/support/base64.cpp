/*
 * Encodes bytes as standard or URL-safe base64 through OpenSSL and decodes the standard form with
 * a strict decoder of its own. Both decode_strict overloads size their output for the largest
 * possible result, let decode_into fill it and cut it to the count that comes back.
 */
#include "support/base64.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

namespace tessaran::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  // 0 is a valid value (that of A), so bytes outside the alphabet need a mark of their own; = is
  // among them.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string encode(std::string_view bytes) {
  // Each started group of 3 bytes takes 4 characters: 4 bytes make 2 groups, so 8 characters and
  // the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // the encoder writes a final NUL
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string encode_url(std::string_view bytes) {
  std::string out = encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

namespace {

// Decodes `text` into `o`, room for text.size() / 4 * 3 bytes; the count written,
// or the reason text.
Outcome<size_t> decode_into(std::string_view text, uint8_t* o) {
  if (text.size() % 4 != 0) return fail(fmt::format("invalid length {}: not a multiple of 4", text.size()));
  // Returns before size() - 4 below, which would wrap around for an empty text.
  if (text.empty()) return size_t(0);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t last = text.size() - 4;  // the only group that may hold padding
  uint8_t* const begin = o;
  auto invalid = [&](size_t i) { return fail(fmt::format("invalid byte {:#04x} at offset {}", in[i], i)); };
  for (size_t i = 0; i < last; i += 4, o += 3) {
    const int a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
    // Only a -1 entry sets the sign bit of the OR, so the search below is sure to stop within this
    // group.
    if ((a | b | c | d) < 0) {
      for (size_t k = i;; ++k)
        if (kTable[in[k]] < 0) return invalid(k);
    }
    const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  // TQ== has pad 2: T is 19 and Q is 16, so v is 0x4D0000 and one byte, 0x4D, is written. TR==
  // gives 0x4D1000 and is refused below for its leftover bits.
  const int pad = in[last + 3] != '=' ? 0 : in[last + 2] == '=' ? 2 : 1;
  uint32_t v = 0;
  for (int k = 0; k < 4 - pad; ++k) {
    const int8_t d = kTable[in[last + k]];
    if (d < 0) return invalid(last + k);
    v |= static_cast<uint32_t>(d) << (18 - 6 * k);
  }
  // Non-canonical: bits below the last byte must be zero.
  if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF)))
    return fail(fmt::format("invalid trailing bits at offset {}", last + 3 - pad));
  *o++ = static_cast<uint8_t>(v >> 16);
  if (pad < 2) *o++ = static_cast<uint8_t>(v >> 8);
  if (pad < 1) *o++ = static_cast<uint8_t>(v);
  return static_cast<size_t>(o - begin);
}

}  // namespace

Outcome<std::vector<uint8_t>> decode_strict(std::string_view text) {
  std::vector<uint8_t> out(text.size() / 4 * 3);
  auto r = decode_into(text, out.data());
  if (!r) return fail(r.error());
  out.resize(r.value());
  return out;
}

std::optional<std::string> decode_strict(std::string_view text, std::string& out) {
  out.resize(text.size() / 4 * 3);
  auto r = decode_into(text, reinterpret_cast<uint8_t*>(out.data()));
  if (!r) {
    // The caller is not left with the partly written bytes of a failed decode.
    out.clear();
    return r.error();
  }
  out.resize(r.value());
  return std::nullopt;
}

}  // namespace tessaran::base64
