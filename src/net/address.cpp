/*
 * Checks that two URL readers agree before a transfer gets its handle. transfer_address parses the
 * text, sets the parser's serialised href on a libcurl handle, reads it back through curl_reading
 * and refuses if scheme, host or port differ. resolve_reference uses the same libcurl API for
 * redirects.
 */
#include "net/address.h"

#include <charconv>

namespace tessaran::http {
namespace {

// libcurl allocates the text, so it is copied and then released with curl_free.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::optional<CurlReading> curl_reading(CURLU* u) {
  auto scheme = part(u, CURLUPART_SCHEME);
  auto host = part(u, CURLUPART_HOST);
  auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  CurlReading r{std::move(*scheme), std::move(*host)};
  // The whole text must parse as a number: "443" passes, "443x" stops early and gives nothing.
  const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), r.port);
  if (ec != std::errc() || end != port->data() + port->size()) return std::nullopt;
  return r;
}

std::optional<CurlReading> curl_reading(const std::string& text) {
  CurlUrl u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return curl_reading(u.get());
}

std::optional<std::string> resolve_reference(const std::string& base, const std::string& location) {
  CurlUrl u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it against that one: path /x/y with
  // "z" gives /x/z.
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(u.get(), CURLUPART_URL);
}

Outcome<TransferAddress> transfer_address(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail("アドレスが正しくありません: " + parsed.error());
  TransferAddress a{parsed.take(), CurlUrl(curl_url())};
  const url::Url& u = a.parsed;
  const auto refused = fail(std::string("アドレスの読み方が一つに定まらないため接続しません"));
  if (!a.handle || !u.host || curl_url_set(a.handle.get(), CURLUPART_URL, u.href.c_str(), 0) != CURLUE_OK)
    return refused;
  const auto read = curl_reading(a.handle.get());
  if (!read || read->scheme != u.scheme || !url::iequals_ascii(read->host, *u.host) ||
      read->port != u.port_or_default())
    return refused;
  return a;
}

}  // namespace tessaran::http
