// The address a transfer hands libcurl against libcurl's own URL API: what the
// transfer gets reads, in libcurl, with the scheme, host and port the URL
// parser read of the caller's text (which every check looked at), and an
// address is refused only where libcurl reads it otherwise.
#include "fuzz_check.h"
#include "net/address.h"
#include "support/url.h"

#include <curl/curl.h>

#include <charconv>
#include <optional>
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

// libcurl's reading of `text`, or nothing when it refuses it.
struct Reading {
  std::string scheme, host;
  unsigned port = 0;
  std::string shown() const { return scheme + " " + host + " " + std::to_string(port); }
};

std::optional<Reading> curl_read(const std::string& text) {
  CURLU* u = curl_url();
  std::optional<Reading> read;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    Reading r{part(u, CURLUPART_SCHEME), part(u, CURLUPART_HOST)};
    const std::string port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), r.port);
    if (ec == std::errc() && end == port.data() + port.size()) read = r;
  }
  curl_url_cleanup(u);
  return read;
}

std::string shown(const std::optional<Reading>& r) { return r ? r->shown() : "<refused>"; }

// Alike as the transfer compares them: the scheme as written, the host without
// regard to ASCII case (a host name's case means nothing), the port as a number.
bool alike(const std::optional<Reading>& a, const Reading& b) {
  return a && a->scheme == b.scheme && url::iequals_ascii(a->host, b.host) && a->port == b.port;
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
  const bool transferable = u.host && (u.scheme == "http" || u.scheme == "https");
  const std::optional<Reading> got = curl_read(u.href);
  if (!u.host) {
    FUZZ_CHECK(!address, "an address without a host went to a transfer: %s", u.href.c_str());
    return 0;
  }
  const Reading want{u.scheme, *u.host, u.port_or_default()};
  if (!address) {
    // Refused: only where libcurl reads the serialisation otherwise, or refuses it.
    FUZZ_CHECK(!transferable || !alike(got, want), "refused though libcurl reads %s alike: %s", u.href.c_str(),
               want.shown().c_str());
    return 0;
  }
  const std::string& sent = address.value().parsed.href;
  FUZZ_CHECK(sent == u.href, "the transfer got %s, the parser read %s", sent.c_str(), u.href.c_str());
  FUZZ_CHECK(alike(got, want), "libcurl reads %s as \"%s\", the parser as \"%s\"", sent.c_str(), shown(got).c_str(),
             want.shown().c_str());
  // The handle the transfer is given holds that same address.
  char* handed = nullptr;
  FUZZ_CHECK(curl_url_get(address.value().handle.get(), CURLUPART_URL, &handed, 0) == CURLUE_OK && handed);
  const std::optional<Reading> again = curl_read(handed);
  curl_free(handed);
  FUZZ_CHECK(alike(again, want), "the handed handle reads \"%s\", the parser \"%s\"", shown(again).c_str(),
             want.shown().c_str());
  return 0;
}
