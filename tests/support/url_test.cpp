/*
 * Table-driven tests for URL parsing, percent-encoding and two checks built on parsed URLs.
 * Parsing is examined twice, first by component or error text, then through the serialised href.
 * The loopback and transfer tests pass parse() results onward, so they also depend on the host and
 * scheme normalisation that the earlier tables pin down.
 */
#include "support/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace tessaran::url {
namespace {

struct ParseCase {
  const char* input;
  const char* error;  // expected failure text, or nullptr for success
  // The defaults from here on let failure rows stop after the error text; the loop never compares
  // these fields for them.
  const char* scheme = "";
  std::optional<std::string> host = std::nullopt;
  std::optional<uint16_t> port = std::nullopt;
  const char* path = "";
  // Zero covers schemes without a default port, such as file, as well as an explicit ":0", which
  // must not fall back to 443.
  uint16_t port_or_default = 0;
};

TEST(UrlParse, ComponentsAndFailures) {
  // IPv4 hosts normalise to four decimal parts: in "127.1" the last number fills the remaining
  // three bytes, and 2130706433 is 0x7F000001, so both give 127.0.0.1. 4294967296 is 2^32, one
  // past the largest address. In "a.0x10" the numeric last label makes the whole host count as
  // IPv4, so "a" is an error. For IPv6, [1:0:0:2::3:0] has two zero runs of equal length, and the
  // first is the one compressed.
  const ParseCase cases[] = {
      {"https://api.example.com/v1/", nullptr, "https", "api.example.com", std::nullopt, "/v1/", 443},
      {"HTTP://LOCALHOST:8000", nullptr, "http", "localhost", 8000, "/", 8000},
      {"http://127.1", nullptr, "http", "127.0.0.1", std::nullopt, "/", 80},
      {"http://[::1]:8080/", nullptr, "http", "[::1]", 8080, "/", 8080},
      {"http://[0:0:0:0:0:0:0:1]", nullptr, "http", "[::1]", std::nullopt, "/", 80},
      {"http://[1:0:0:2::3:0]/", nullptr, "http", "[1::2:0:0:3:0]", std::nullopt, "/", 80},
      {"http://[::ffff:192.168.0.1]/", nullptr, "http", "[::ffff:c0a8:1]", std::nullopt, "/", 80},
      {"http://0x7f.0.0.1", nullptr, "http", "127.0.0.1", std::nullopt, "/", 80},
      {"http://0x7f.1", nullptr, "http", "127.0.0.1", std::nullopt, "/", 80},
      {"http://2130706433/", nullptr, "http", "127.0.0.1", std::nullopt, "/", 80},
      {"http://0177.0.0.1/", nullptr, "http", "127.0.0.1", std::nullopt, "/", 80},
      {"http://192.168.1.10", nullptr, "http", "192.168.1.10", std::nullopt, "/", 80},
      {"http://1.2.3.4./", nullptr, "http", "1.2.3.4", std::nullopt, "/", 80},
      {"http://host:80/", nullptr, "http", "host", std::nullopt, "/", 80},
      {"https://host:0/", nullptr, "https", "host", 0, "/", 0},
      {"ws://h:443", nullptr, "ws", "h", 443, "/", 443},
      {"ftp://x", nullptr, "ftp", "x", std::nullopt, "/", 21},
      {"file:///tmp/a", nullptr, "file", "", std::nullopt, "/tmp/a", 0},
      {"file://localhost/tmp", nullptr, "file", "", std::nullopt, "/tmp", 0},
      {"file://server/share", nullptr, "file", "server", std::nullopt, "/share", 0},
      {"mailto:x", nullptr, "mailto", std::nullopt, std::nullopt, "x", 0},
      {"foo://Host:9/p", nullptr, "foo", "Host", 9, "/p", 9},
      {"http://ex%41mple.com", nullptr, "http", "example.com", std::nullopt, "/", 80},
      {"  https://x.y/  ", nullptr, "https", "x.y", std::nullopt, "/", 443},
      {"ht\ttp://x\n.y/", nullptr, "http", "x.y", std::nullopt, "/", 80},
      {"http:\\\\h\\a\\b", nullptr, "http", "h", std::nullopt, "/a/b", 80},
      {"http://u@v@h/", nullptr, "http", "h", std::nullopt, "/", 80},

      {"example.com", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"1http://x", "relative URL without a base"},
      {"http://host:99999", "invalid port number"},
      {"http://host:65536", "invalid port number"},
      {"http://host:12a", "invalid port number"},
      {"http://1.2.3.256", "invalid IPv4 address"},
      {"http://4294967296", "invalid IPv4 address"},
      {"http://a.0x10", "invalid IPv4 address"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"http://[::1::]", "invalid IPv6 address"},
      {"http://[::1.2.3.256]", "invalid IPv6 address"},
      {"http://a b", "invalid domain character"},
      {"http://a%2fb/", "invalid domain character"},
      {"https://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:80/", "empty host"},
      {"http://ex\xC3\xA4mple.com/", "invalid international domain name"},
      {"http://%C3%A4/", "invalid international domain name"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.input);
    auto result = parse(tc.input);
    // Failure rows end here, because a failed result has no URL to compare.
    if (tc.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), tc.error);
      continue;
    }
    // Fatal on purpose: value() below needs a successful result. It also ends the whole test, so
    // later rows do not run.
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& u = result.value();
    EXPECT_EQ(u.scheme, tc.scheme);
    EXPECT_EQ(u.host, tc.host);
    EXPECT_EQ(u.port, tc.port);
    EXPECT_EQ(u.path, tc.path);
    EXPECT_EQ(u.port_or_default(), tc.port_or_default);
  }
}

// Serialisation: userinfo, dot segments, encode sets, query, fragment, opaque paths.
TEST(UrlParse, Href) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"HTTP://LOCALHOST:8000", "http://localhost:8000/"},
      {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://:pw@h/", "http://:pw@h/"},
      {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d"},
      {"http://h/a/..", "http://h/"},
      {"http://h/ a\"<>`{}^?x", "http://h/%20a%22%3C%3E%60%7B%7D%5E?x"},
      {"http://h/?q='a b'#f g`", "http://h/?q=%27a%20b%27#f%20g%60"},
      {"foo://h/?q='a'", "foo://h/?q='a'"},
      {"http://h/\xC3\xA4", "http://h/%C3%A4"},
      {"http:example.com/x", "http://example.com/x"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://C:/x", "file:///C:/x"},
      {"file:tmp", "file:///tmp"},
      {"mailto:Me@X.org?subject=hi there", "mailto:Me@X.org?subject=hi%20there"},
      {"data:a b ?q", "data:a b%20?q"},
      {"foo:/.//p", "foo:/.//p"},
      {"foo:///x", "foo:///x"},
      {"http://[::]/", "http://[::]/"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.input);
    auto result = parse(tc.input);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().href, tc.href);
  }
}

TEST(UrlEncode, PathSegmentAndQueryValue) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Both encoders must give the same output for every row. A space becomes %20 rather than "+", a
  // literal "+" becomes %2B, and non-ASCII text is encoded byte by byte, so \xC3\xA4 yields
  // %C3%A4.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"x=1&y+z%", "x%3D1%26y%2Bz%25"},
      {"\xC3\xA4", "%C3%A4"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(encode_path_segment(tc.in), tc.out);
    EXPECT_EQ(encode_query_value(tc.in), tc.out);
  }
}

TEST(UrlLoopback, Hosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},  {"127.0.0.1", true},       {"[::1]", true},
      {"::1", false},       {"127.0.0.2", false},      {"example.com", false},
      {"", false},          {"localhost.example", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.host);
    EXPECT_EQ(is_loopback_host(tc.host), tc.loopback);
  }
  // As parse() reports them.
  for (const char* input : {"http://LOCALHOST:1/", "http://127.1/", "http://[0::1]/"}) {
    SCOPED_TRACE(input);
    auto u = parse(input).value();
    EXPECT_TRUE(is_loopback_host(*u.host));
  }
}

TEST(UrlTransfer, HttpsOrHttpToALoopbackHost) {
  struct Case {
    const char* in;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/x", true},     {"HTTPS://example.com", true},   {"http://127.0.0.1:8000/m", true},
      {"http://localhost/", true},         {"http://[::1]:9/", true},       {"http://example.com/", false},
      {"http://127.0.0.2/", false},        {"ws://127.0.0.1/", false},      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},       {"mailto:a@example.com", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    // Parse success is not asserted separately, so each input in the table must be a valid URL.
    // The mailto row has no host at all, so transfer_allowed must cope with nullopt.
    EXPECT_EQ(transfer_allowed(parse(tc.in).value()), tc.allowed);
  }
}

}  // namespace
}  // namespace tessaran::url
