// UTF-8 helpers for texts taken from another process or a reply body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaran::assistant {

bool valid_utf8(std::string_view s);

// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view s);

// The longest beginning of at most `max_bytes` bytes that ends on a whole
// character (the text is valid UTF-8).
std::string_view cut_utf8(std::string_view s, size_t max_bytes);

// The first `max_chars` characters (code points) of a valid UTF-8 text.
std::string_view first_chars(std::string_view s, size_t max_chars);

// White space removed at both ends (ASCII and Unicode white space).
std::string_view trim_unicode(std::string_view s);

}  // namespace tessaran::assistant
