// Text helpers of the recognisers: lossy UTF-8, Unicode white space, characters.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::stt {

// The NUL-terminated text as UTF-8, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(const char* s);

// Without Unicode White_Space at the start / at both ends.
std::string_view trim_start(std::string_view s);
std::string_view trim(std::string_view s);


// The text split into its UTF-8 characters (each a byte range of the text).
std::vector<std::string_view> utf8_chars(std::string_view s);

}  // namespace tessaran::stt
