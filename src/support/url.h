// URL parsing after the WHATWG URL Standard's basic URL parser (absolute URLs,
// no base, no state override), plus percent-encoding helpers.
//
// Scope: hosts are ASCII only. IDNA/punycode is not implemented: a domain with
// any non-ASCII byte after percent-decoding fails with "invalid international
// domain name", and ASCII "xn--" labels are kept as given (lower-cased) without
// punycode validation. Input is taken as UTF-8; bytes >= 0x80 are
// percent-encoded byte by byte where the standard percent-encodes code points.
#pragma once

#include "support/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::url {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username, password;  // percent-encoded as in the serialisation
  // Serialised host: lower-case ASCII domain, IPv4 dotted decimal, IPv6 in
  // [brackets] compressed per the standard, an opaque host for non-special
  // schemes, or "" (an empty host, e.g. "file:///tmp"). nullopt when the URL has
  // no host ("mailto:x").
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // nullopt when absent or the scheme's default
  // Serialised path, as the standard's pathname getter: "/" for special schemes
  // with an empty path; the opaque path as is ("mailto:x" -> "x").
  std::string path;
  std::optional<std::string> query, fragment;  // without '?' / '#'
  std::string href;                            // the standard serialisation

  // The port, or the scheme's default (http/ws 80, https/wss 443, ftp 21); 0 when
  // there is neither.
  uint16_t port_or_default() const;
};

// The default port of a special scheme (http, https, ws, wss, ftp); nullopt for
// file and every non-special scheme.
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL (no base). On failure returns the reason text, one of:
// "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name".
Outcome<Url> parse(std::string_view input);

// Percent-encodes for one path segment (everything but unreserved
// A-Z a-z 0-9 - . _ ~), upper-case hex.
std::string encode_path_segment(std::string_view s);

// Percent-encodes a query component value (same unreserved set; space as %20).
std::string encode_query_value(std::string_view s);

// Decodes %XX escapes (a malformed one stays as it is); with `plus_is_space`, as
// in application/x-www-form-urlencoded, "+" is a space.
std::string percent_decode(std::string_view s, bool plus_is_space = false);

// True for hosts localhost, 127.0.0.1 and [::1] as parse() reports them.
bool is_loopback_host(std::string_view serialised_host);

// The transfer rule of every download, upload, export, update and backend
// address: https, or http to a loopback host. Callers word their own refusals.
bool transfer_allowed(const Url& u);

// Equal apart from the case of ASCII letters (schemes, hosts, header names).
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace tessaran::url
