// Standard base64 (A-Z a-z 0-9 + /), padded. The decoder is strict: no white
// space, "=" padding required, and the unused bits of the last group must be 0.
#pragma once

#include "support/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::base64 {

std::string encode(std::string_view bytes);
// The URL-safe alphabet (- and _), without padding.
std::string encode_url(std::string_view bytes);

// The bytes, or the reason text.
Outcome<std::vector<uint8_t>> decode_strict(std::string_view text);
// The same into `out`, which then holds the bytes alone; the reason text, or nothing.
std::optional<std::string> decode_strict(std::string_view text, std::string& out);

}  // namespace tessaran::base64
