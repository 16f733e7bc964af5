/*
 * Vets an address by its scheme and characters, then hands it to GIO and turns a failure into
 * text.
 */
#include "shell/opener.h"

#include "support/log.h"

#include <gio/gio.h>

#include <regex>

namespace tessaran::shell {
namespace {
constexpr const char* kOpenerTarget = "tessaran_desktop_lib::shell::opener";
}

bool url_allowed(std::string_view url) {
  // Unsigned, so that bytes of UTF-8 from 0x80 up are not negative and do not count as below 0x20.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  static const std::regex pattern(R"(^((mailto:.+)|(tel:.+)|(https?://.+)|(x-apple\.systempreferences:.+))$)");
  return std::regex_match(url.begin(), url.end(), pattern);
}

std::optional<std::string> open_url(const std::string& url) {
  // Checked here too, so a caller need not have called url_allowed first.
  if (!url_allowed(url)) return std::string(kOpenRefusedText);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no handler";
    if (error) g_error_free(error);
    TLOG_WARN(kOpenerTarget, "Failed to open an address: {}", text);
    return "Failed to open the address: " + text;
  }
  return std::nullopt;
}

}  // namespace tessaran::shell
