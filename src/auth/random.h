// Secure random values of the sign-in flows.
#pragma once

#include <string>
#include <string_view>

namespace tessaran::auth {

// `n` bytes from the system's secure generator.
std::string random_bytes(size_t n);
// SHA-256 of the text, as base64url without padding (the PKCE S256 challenge).
std::string sha256_base64url(std::string_view text);
// A version-4 UUID, lowercase with hyphens.
std::string uuid_v4();

}  // namespace tessaran::auth
