// Every transfer connects to the host the URL parser read, which is the host
// every check looked at, however libcurl would have read the caller's text.
#include "net/address.h"
#include "net/download.h"
#include "net/http.h"

#include "fakes/proxy_recorder.h"
#include "fakes/test_server.h"
#include "support/settings.h"
#include "support/url.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <unistd.h>

namespace http = tessaran::http;
namespace url = tessaran::url;
using tessaran::testing::ProxyRecorder;

namespace {

struct Hostile {
  std::string text;
  std::string host;  // as the parser reads it; "" when the parser refuses the text
  uint16_t port;
};

// Texts the parser and libcurl read apart (or that only one of them reads).
const std::vector<Hostile>& hostile() {
  static const std::vector<Hostile> cases = {
      {"http://127.0.0.1\\@evil.example/x", "127.0.0.1", 80},
      {"https://127.0.0.1\\@evil.example/x", "127.0.0.1", 443},
      {"http://127.0.0.1:8080\\@evil.example:9090/x", "127.0.0.1", 8080},
      {"http:\\\\127.0.0.1\\@evil.example/x", "127.0.0.1", 80},
      {"http:/127.0.0.1\\@evil.example/x", "127.0.0.1", 80},
      {"HTTP://LOCALHOST\\@EVIL.example/x", "localhost", 80},
      {"  http://[::1]\\@evil.example/x\n", "[::1]", 80},
      {"http://evil.example@127.0.0.1/x", "127.0.0.1", 80},
      {"http://a@evil.example@127.0.0.1/x", "127.0.0.1", 80},
      {"http://127.0.0.1?@evil.example/x", "127.0.0.1", 80},
      {"http://127.0.0.1#@evil.example/x", "127.0.0.1", 80},
      {"http://127.0.0.1\t@evil.example/x", "evil.example", 80},
      {"http://127.0.0.1\n.evil.example/x", "127.0.0.1.evil.example", 80},
      {"http://loc%61lhost/x", "localhost", 80},
      {"http://%65vil.example/x", "evil.example", 80},
      {"http://0x7f.1/x", "127.0.0.1", 80},
      {"http://2130706433/x", "127.0.0.1", 80},
      {"http://0177.0.0.1:81/x", "127.0.0.1", 81},
      {"http://127.1/x", "127.0.0.1", 80},
      {"http://user:pa ss@127.0.0.1/x", "127.0.0.1", 80},
      {"http://127.0.0.1:/x", "127.0.0.1", 80},
      {"http://127.0.0.1 @evil.example/x", "evil.example", 80},
      {"http://[::1@evil.example/x", "evil.example", 80},
      {"http://127.0.0.1:99999\\@evil.example/x", "", 0},
      {"http://[::1\\@evil.example]/x", "", 0},
      {"http://0x1.0x100000000/x", "", 0},
      {"http://127.0.0.1%00.evil.example/x", "", 0},
  };
  return cases;
}

class TransferAddressTest : public ::testing::Test {
 protected:
  void SetUp() override { tessaran::settings::replace(nlohmann::json::object()); }
  void TearDown() override { tessaran::settings::replace(nlohmann::json::object()); }
};

// The proxy sees exactly the parser's host and port, by each way of sending.
TEST_F(TransferAddressTest, EachWayOfSendingGoesToTheParsersHost) {
  const std::vector<std::pair<std::string, std::function<http::Result(const http::Request&)>>> ways = {
      {"send", [](const http::Request& r) { return http::send(r); }},
      {"stream", [](const http::Request& r) {
         return http::stream(r, [](const http::Response&) { return true; }, [](std::string_view) { return true; });
       }},
      {"start", [](const http::Request& r) {
         return http::start(r, [](const http::Response&) { return true; }, [](std::string_view) { return true; }).finish();
       }},
  };
  for (const auto& c : hostile()) {
    for (const auto& [name, way] : ways) {
      SCOPED_TRACE(name + " " + c.text);
      ProxyRecorder proxy;
      http::Request req;
      req.url = c.text;
      req.headers = {{"Authorization", "Bearer id-token"}};
      req.connect_timeout = std::chrono::milliseconds(2000);
      const auto result = way(req);
      const auto visits = proxy.visits();
      if (c.host.empty()) {
        EXPECT_FALSE(result);
        EXPECT_TRUE(visits.empty());
        continue;
      }
      ASSERT_EQ(visits.size(), 1u);
      EXPECT_EQ(visits[0].host, c.host) << visits[0].raw.head;
      EXPECT_EQ(visits[0].port, c.port) << visits[0].raw.head;
      if (visits[0].raw.method != "CONNECT") {
        const auto host = url::parse("http://" + visits[0].raw.header("Host"));
        ASSERT_TRUE(host) << visits[0].raw.head;
        EXPECT_EQ(host.value().host, c.host);
        EXPECT_EQ(visits[0].authorization, "Bearer id-token");
        EXPECT_TRUE(result) << result.error().message;
      }
    }
  }
}

// The download engine checks each hop and fetches from the host it checked.
TEST_F(TransferAddressTest, ADownloadFetchesFromTheCheckedHost) {
  const auto file = std::filesystem::temp_directory_path() / ("address-test-" + std::to_string(::getpid()) + ".bin");
  for (const auto& c : hostile()) {
    SCOPED_TRACE(c.text);
    ProxyRecorder proxy;
    tessaran::download::Request req;
    req.url = c.text;
    const auto report = tessaran::download::to_file(req, file);
    const auto visits = proxy.visits();
    if (tessaran::download::refused(c.text)) {
      EXPECT_EQ(report.kind, tessaran::download::Report::Refused);
      EXPECT_TRUE(visits.empty());
      continue;
    }
    ASSERT_FALSE(visits.empty());
    for (const auto& v : visits) {
      EXPECT_EQ(v.host, c.host) << v.raw.head;
      EXPECT_EQ(v.port, c.port) << v.raw.head;
    }
  }
  std::filesystem::remove(file);
}

// A relative redirect resolves against the address as the check read it.
TEST_F(TransferAddressTest, ADownloadsRedirectResolvesAgainstTheCheckedAddress) {
  using tessaran::testing::RawRequest;
  using tessaran::testing::Reply;
  tessaran::testing::TestServer server([](const RawRequest& r) {
    if (r.target.ends_with("/from")) return Reply{tessaran::testing::http_reply(302, "", "Location: /to\r\n")};
    return Reply{tessaran::testing::http_reply(200, "done")};
  });
  const auto file = std::filesystem::temp_directory_path() / ("address-redirect-" + std::to_string(::getpid()) + ".bin");
  tessaran::download::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(server.port()) + "\\@evil.example/from";
  const auto report = tessaran::download::to_file(req, file);
  EXPECT_EQ(report.kind, tessaran::download::Report::Ok) << report.detail << " " << report.address;
  EXPECT_EQ(report.address, server.origin() + "/to");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/@evil.example/from");
  EXPECT_EQ(requests[1].target, "/to");
  std::filesystem::remove(file);
}

// What the transfer is handed reads back, in libcurl's URL API and in the
// parser, as the parser read the caller's text.
TEST_F(TransferAddressTest, TheHandedAddressReadsAlikeInBoth) {
  for (const auto& c : hostile()) {
    SCOPED_TRACE(c.text);
    auto a = http::transfer_address(c.text);
    if (c.host.empty()) {
      EXPECT_FALSE(a);
      continue;
    }
    ASSERT_TRUE(a) << a.error();
    const auto read = http::curl_reading(a.value().parsed.href);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->host, c.host);
    EXPECT_EQ(read->port, c.port);
    EXPECT_EQ(url::parse(a.value().parsed.href).value().href, a.value().parsed.href);
  }
}

// Where libcurl would read the serialisation with another host, nothing is sent.
TEST_F(TransferAddressTest, AHostLibcurlReadsOtherwiseIsRefused) {
  for (const std::string text : {"http://a$b.example/", "http://a{b}.example/", "http://a=b.example/"}) {
    SCOPED_TRACE(text);
    ProxyRecorder proxy;
    ASSERT_TRUE(url::parse(text));
    http::Request req;
    req.url = text;
    const auto result = http::send(req);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "アドレスの読み方が一つに定まらないため接続しません");
    EXPECT_TRUE(proxy.visits().empty());
  }
}

}  // namespace
