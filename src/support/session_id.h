// The one rule for a session id from the page before it names a file or a URL
// segment: not empty, not ".", no "..", no separator ("/", "\", ":") and no
// control character (U+0000 to U+001F, U+007F).
#pragma once

#include <string_view>

namespace tessaran {

bool valid_session_id(std::string_view id);

}  // namespace tessaran
