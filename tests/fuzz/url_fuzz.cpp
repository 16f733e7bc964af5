// The URL parser (serialisation that reads back the same, fields that make up
// the serialisation) and the transfer rule against its table, read off the
// serialisation itself.
#include "fuzz_check.h"
#include "support/url.h"

#include <cctype>
#include <string>

namespace {

using tessaran::url::Url;

// Rebuilds the serialisation from the fields alone, so a field that disagrees with href shows up.
// Optional parts are written when present even if empty: an empty query still gives a bare "?",
// and no query gives nothing.
std::string assembled(const Url& u) {
  std::string s = u.scheme + ":";
  if (u.host) {
    s += "//";
    // A password without a user name still needs the "@": password "p" on host "h" gives "//:p@h".
    if (!u.username.empty() || !u.password.empty()) {
      s += u.username;
      if (!u.password.empty()) s += ":" + u.password;
      s += "@";
    }
    s += *u.host;
    if (u.port) s += ":" + std::to_string(*u.port);
  } else if (u.path.starts_with("//")) {
    s += "/.";  // a path that would read as a host
  }
  s += u.path;
  if (u.query) s += "?" + *u.query;
  if (u.fragment) s += "#" + *u.fragment;
  return s;
}

// The rule's table: https to any host; http only to localhost, 127.0.0.1 or
// [::1]; nothing else. Read from the serialisation's authority.
bool allowed_by_table(const std::string& href) {
  if (href.starts_with("https://")) return true;
  if (!href.starts_with("http://")) return false;
  std::string_view authority = std::string_view(href).substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The colons inside an IPv6 address must not end the host. In "[::1]:80" the "]:" is at 4, so
  // adding 1 gives the colon at 5 and the host "[::1]". Without a port the result stays npos and
  // the whole authority is the host.
  const auto colon = authority.starts_with("[") ? authority.find("]:") + (authority.find("]:") != std::string_view::npos)
                                                 : authority.find(':');
  const auto host = authority.substr(0, colon);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool same(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment && a.href == b.href;
}

}  // namespace

// A parsed URL is held to its own fields, to a second parse and to the transfer table; a refusal
// is held to the known failure texts. The encoders then run on the input in either case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaran;
  const std::string_view input = fuzz::text_of(data, size);
  auto parsed = url::parse(input);
  if (parsed) {
    const Url& u = parsed.value();
    FUZZ_CHECK(u.href == assembled(u), "href %s is not its fields", u.href.c_str());
    for (unsigned char c : u.href) FUZZ_CHECK(c >= 0x20 && c < 0x7F, "href %s holds byte %#x", u.href.c_str(), c);
    // A port equal to the scheme's default must be dropped; a scheme without a default may keep
    // any port.
    FUZZ_CHECK(!u.port || u.port != url::default_port(u.scheme), "default port kept in %s", u.href.c_str());
    FUZZ_CHECK(u.port_or_default() == (u.port ? *u.port : url::default_port(u.scheme).value_or(0)), "port_or_default");
    // Lower case is required only for schemes with a default port; other hosts may keep their
    // capitals.
    if (u.host)
      for (char c : *u.host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z') || !url::default_port(u.scheme), "host not lower case");
    if (url::default_port(u.scheme)) FUZZ_CHECK(u.host && !u.host->empty() && u.path.starts_with("/"), "special URL shape");
    auto again = url::parse(u.href);
    FUZZ_CHECK(again && same(again.value(), u), "%s does not read back as itself", u.href.c_str());
    FUZZ_CHECK(url::transfer_allowed(u) == allowed_by_table(u.href), "transfer rule for %s", u.href.c_str());
  } else {
    // The list is exact, so a new or reworded parser failure has to be added here.
    const std::string& why = parsed.error();
    FUZZ_CHECK(why == "relative URL without a base" || why == "empty host" || why == "invalid port number" ||
                   why == "invalid IPv4 address" || why == "invalid IPv6 address" || why == "invalid domain character" ||
                   why == "invalid international domain name",
               "unlisted failure text %s", why.c_str());
  }

  // The encoders give unreserved characters and escapes alone, which decode back.
  for (const std::string& e : {url::encode_path_segment(input), url::encode_query_value(input)}) {
    for (size_t i = 0; i < e.size(); ++i) {
      const char c = e[i];
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.' || c == '_' || c == '~';
      // Both hex digits must lie within the text: "%4" at the very end is no escape.
      const bool escape = c == '%' && i + 2 < e.size() && std::isxdigit(static_cast<unsigned char>(e[i + 1])) &&
                          std::isxdigit(static_cast<unsigned char>(e[i + 2]));
      FUZZ_CHECK(unreserved || escape, "encoded text holds %c", c);
      // Steps over the two digits; in "a%20b" i goes from 1 to 3, and the loop moves on to "b" at
      // 4.
      if (escape) i += 2;
    }
    FUZZ_CHECK(url::percent_decode(e) == input, "encoding does not decode back");
  }
  return 0;
}
