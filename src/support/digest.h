// Content digests.
#pragma once

#include <string>
#include <string_view>

namespace tessaran {

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tessaran
