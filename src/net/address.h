// The address a transfer is handed: the URL parser's reading of the caller's
// text, serialised into a URL handle of libcurl's own, so that the host every
// check looked at is the host libcurl connects to.
#pragma once

#include "support/outcome.h"
#include "support/url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::http {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

struct TransferAddress {
  url::Url parsed;  // url::parse of the caller's text
  CurlUrl handle;   // built from parsed.href
};

// The refusal when the text is not a URL, or when libcurl reads the
// serialisation with another scheme, host or port than the parser did.
Outcome<TransferAddress> transfer_address(std::string_view text);

// A redirect's Location (absolute or relative) against the address that sent it,
// as a browser reads it; nothing when libcurl's URL API refuses either.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& location);

// What libcurl's URL API reads of `text`: scheme, host and port (the scheme's
// default when none is given), or nothing when it refuses the text.
struct CurlReading {
  std::string scheme, host;
  unsigned port = 0;
};
std::optional<CurlReading> curl_reading(CURLU* handle);
std::optional<CurlReading> curl_reading(const std::string& text);

}  // namespace tessaran::http
