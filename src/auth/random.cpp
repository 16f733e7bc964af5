/*
 * Draws random bytes from OpenSSL and turns bytes into the text forms the sign-in flows send.
 * uuid_v4 takes its bytes from random_bytes, so a generator failure reaches its callers as the
 * same exception.
 */
#include "auth/random.h"

#include "support/base64.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace tessaran::auth {

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("secure random generator failed");
  return out;
}


std::string sha256_base64url(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string uuid_v4() {
  std::string b = random_bytes(16);
  // The high nibble becomes the version digit 4 and the low one stays random: 0xab turns into
  // 0x4b.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  // The top two bits become 10, so this byte's first digit is 8, 9, a or b.
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[(static_cast<unsigned char>(b[i]) >> 4) & 0xf];
    out += hex[static_cast<unsigned char>(b[i]) & 0xf];
  }
  return out;
}

}  // namespace tessaran::auth
