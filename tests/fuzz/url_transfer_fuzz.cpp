// The address a transfer hands libcurl against libcurl's own URL API: what the
// transfer gets reads, in libcurl, with the scheme, host and port the URL
// parser read of the caller's text (which every check looked at), and an
// address is refused only where libcurl reads it otherwise.
#include "fuzz_check.h"
#include "net/address.h"
#include "support/url.h"

#include <curl/curl.h>

#include <charconv>
#include <string>

namespace {

namespace url = tessaran::url;

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return "<none>";
  std::string s(out);
  curl_free(out);
  return s;
}

// libcurl's reading of `text`, as "scheme host port", or "" when it refuses it.
std::string curl_read(const std::string& text) {
  CURLU* u = curl_url();
  std::string read;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    std::string host = part(u, CURLUPART_HOST);
    for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    read = part(u, CURLUPART_SCHEME) + " " + host + " " + part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  }
  curl_url_cleanup(u);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::text_of(data, size));
  if (text.find('\0') != std::string::npos) return 0;  // no C string carries it
  const auto parsed = url::parse(text);
  auto address = tessaran::http::transfer_address(text);
  if (!parsed) {
    FUZZ_CHECK(!address, "a text the parser refuses went to a transfer: %s", text.c_str());
    return 0;
  }
  const url::Url& u = parsed.value();
  const std::string want = u.host ? u.scheme + " " + *u.host + " " + std::to_string(u.port_or_default()) : "";
  const bool transferable = u.host && (u.scheme == "http" || u.scheme == "https");
  const std::string got = curl_read(u.href);
  if (!address) {
    // Refused: only where libcurl reads the serialisation otherwise, or refuses it.
    FUZZ_CHECK(!transferable || got != want, "refused though libcurl reads %s alike: %s", u.href.c_str(), want.c_str());
    return 0;
  }
  const std::string& sent = address.value().parsed.href;
  FUZZ_CHECK(sent == u.href, "the transfer got %s, the parser read %s", sent.c_str(), u.href.c_str());
  FUZZ_CHECK(got == want, "libcurl reads %s as \"%s\", the parser as \"%s\"", sent.c_str(), got.c_str(), want.c_str());
  // The handle the transfer is given holds that same address.
  char* handed = nullptr;
  FUZZ_CHECK(curl_url_get(address.value().handle.get(), CURLUPART_URL, &handed, 0) == CURLUE_OK && handed);
  const std::string again = curl_read(handed);
  curl_free(handed);
  FUZZ_CHECK(again == want, "the handed handle reads \"%s\", the parser \"%s\"", again.c_str(), want.c_str());
  return 0;
}
