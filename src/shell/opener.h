// Opens web, mail and telephone addresses with the system's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaran::shell {

// "^((mailto:.+)|(tel:.+)|(https?://.+)|(x-apple\.systempreferences:.+))", matched
// against the whole text; whitespace and control characters are refused.
bool url_allowed(std::string_view url);

inline constexpr const char* kOpenRefusedText = "Not allowed to open this address";

// Launches the default handler with the address as one argument (GIO, no shell).
// Returns the error text, or nothing on success.
std::optional<std::string> open_url(const std::string& url);

}  // namespace tessaran::shell
