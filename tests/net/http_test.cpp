#include "net/http.h"

#include "fakes/keep_alive_server.h"
#include "fakes/test_server.h"
#include "support/settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using tessaran::testing::http_reply;
using tessaran::testing::KeepAliveServer;
using tessaran::testing::RawRequest;
using tessaran::testing::Reply;
using tessaran::testing::TestCertificate;
using tessaran::testing::TestServer;
namespace http = tessaran::http;

namespace {

http::Response ok(const http::Result& r) {
  if (const auto* e = r.error_if()) ADD_FAILURE() << "error: " << e->message;
  const auto* resp = r.value_if();
  return resp ? *resp : http::Response{};
}

http::Error failed(const http::Result& r) {
  const auto* e = r.error_if();
  if (!e) ADD_FAILURE() << "expected an error, got status " << r.value().status;
  return e ? *e : http::Error{"<no error>"};
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { tessaran::settings::replace(nlohmann::json::object()); }
  void TearDown() override { tessaran::settings::replace(nlohmann::json::object()); }
};

}  // namespace

TEST_F(HttpTest, SendsMethodHeadersInOrderAndBodyAndReadsTheAnswer) {
  TestServer server([](const RawRequest&) {
    return Reply{http_reply(201, "{\"done\":true}", "Content-Type: application/json\r\nX-Trace: t1\r\n")};
  });
  http::Request req;
  req.method = "POST";
  req.url = server.origin() + "/v1/items?x=1";
  req.headers = {{"X-Zulu", "z"}, {"Authorization", "Bearer abc"}, {"Content-Type", "application/json"},
                 {"X-Alpha", "a"}};
  req.body = R"({"name":"n"})";
  const auto& resp = ok(http::send(req));
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.body, "{\"done\":true}");
  EXPECT_EQ(resp.header("x-trace"), "t1");
  EXPECT_EQ(resp.header("content-type"), "application/json");
  EXPECT_FALSE(resp.header("X-Missing"));

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/items?x=1");
  EXPECT_EQ(reqs[0].body, R"({"name":"n"})");
  const auto& head = reqs[0].head;
  const auto z = head.find("X-Zulu: z"), a = head.find("Authorization: Bearer abc"),
             t = head.find("Content-Type: application/json"), x = head.find("X-Alpha: a");
  ASSERT_NE(z, std::string::npos);
  ASSERT_NE(x, std::string::npos);
  EXPECT_LT(z, a);
  EXPECT_LT(a, t);
  EXPECT_LT(t, x);
  EXPECT_EQ(head.find("Expect"), std::string::npos);
}

TEST_F(HttpTest, BodiesOfEachKindAndMethod) {
  TestServer server([](const RawRequest&) { return Reply{http_reply(200, "")}; });
  struct Case {
    std::string method, body;
    std::vector<http::Header> headers;
    std::string want_type, want_length;
  };
  const std::string bytes("\x00\x01\xff\x10", 4);
  const std::vector<Case> cases = {
      {"POST", http::form_encode({{"grant_type", "refresh_token"}, {"v", "a b&c=d+é"}}),
       {{"Content-Type", "application/x-www-form-urlencoded"}}, "application/x-www-form-urlencoded", ""},
      {"PUT", bytes, {{"Content-Type", "application/octet-stream"}}, "application/octet-stream", "4"},
      {"PATCH", "raw", {}, "", "3"},   // no type named, none claimed
      {"POST", "", {}, "", "0"},
      {"DELETE", "", {}, "", ""},
      {"GET", "", {}, "", ""},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.method = c.method;
    req.url = server.origin() + "/b";
    req.headers = c.headers;
    req.body = c.body;
    EXPECT_EQ(ok(http::send(req)).status, 200) << c.method;
  }
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].method + " " + std::to_string(i));
    EXPECT_EQ(reqs[i].method, cases[i].method);
    EXPECT_EQ(reqs[i].body, cases[i].body);
    EXPECT_EQ(reqs[i].header("Content-Type"), cases[i].want_type);
    if (!cases[i].want_length.empty()) {
      EXPECT_EQ(reqs[i].header("Content-Length"), cases[i].want_length);
    }
  }
  EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&v=a%20b%26c%3Dd%2B%C3%A9");
}

TEST_F(HttpTest, StreamsPiecesAndStopsWhenACallbackSaysSo) {
  const std::string big(200'000, 'q');
  TestServer server([&](const RawRequest& r) {
    if (r.target == "/empty") return Reply{http_reply(204, "")};
    return Reply{http_reply(200, big, "X-Kind: big\r\n")};
  });
  http::Request req;
  req.url = server.origin() + "/big";

  std::string got;
  long head_status = 0;
  int pieces = 0;
  const auto& resp = ok(http::stream(
      req, [&](const http::Response& head) { head_status = head.status; EXPECT_EQ(head.header("X-Kind"), "big"); return true; },
      [&](std::string_view p) { got.append(p); ++pieces; return true; }));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(got, big);
  EXPECT_TRUE(resp.body.empty());
  EXPECT_GT(pieces, 1);

  int seen = 0;
  const auto& stopped = failed(http::stream(req, [](const http::Response&) { return true; },
                                            [&](std::string_view) { return ++seen < 2; }));
  EXPECT_TRUE(stopped.aborted);
  EXPECT_EQ(seen, 2);

  bool data_called = false;
  const auto& refused = failed(http::stream(req, [](const http::Response&) { return false; },
                                            [&](std::string_view) { data_called = true; return true; }));
  EXPECT_TRUE(refused.aborted);
  EXPECT_FALSE(data_called);

  // An answer without a body still shows its head.
  req.url = server.origin() + "/empty";
  long empty_status = 0;
  EXPECT_EQ(ok(http::stream(req, [&](const http::Response& h) { empty_status = h.status; return true; },
                            [](std::string_view) { return true; })).status, 204);
  EXPECT_EQ(empty_status, 204);
}

TEST_F(HttpTest, TotalTimeOutAndStallLimitEndTheTransfer) {
  TestServer server([](const RawRequest& r) {
    if (r.target == "/silent") return Reply{"", 10s};
    // Promises 100 bytes, sends 5, then goes quiet.
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", 10s};
  });
  http::Request req;
  req.url = server.origin() + "/silent";
  req.timeout = 300ms;
  EXPECT_TRUE(failed(http::send(req)).timed_out);

  req.url = server.origin() + "/stall";
  req.timeout.reset();
  http::testing::cap_stall_limit(100ms);
  const auto& e = failed(http::send(req));
  http::testing::cap_stall_limit(std::nullopt);
  EXPECT_TRUE(e.timed_out);
  EXPECT_FALSE(e.aborted);
  EXPECT_EQ(e.message, "transfer stalled: no data for 100 ms");
  EXPECT_EQ(e.status, 200);
}

// The head reaches the caller when it is complete, also when no byte of the
// body follows; heads of followed redirects and interim answers never do.
TEST_F(HttpTest, TheHeadArrivesBeforeABodyThatBreaks) {
  TestServer server([](const RawRequest& r) {
    if (r.target == "/from") return Reply{http_reply(302, "", "Location: /to\r\n")};
    return Reply{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\nX-Kind: final\r\nContent-Length: 50\r\n\r\n"};
  });
  http::Request req;
  req.url = server.origin() + "/from";
  req.redirects = http::Redirects::Follow;
  std::vector<std::string> heads;
  const auto& e = failed(http::stream(
      req,
      [&](const http::Response& head) {
        heads.push_back(std::to_string(head.status) + " " + head.header("X-Kind").value_or("-"));
        return true;
      },
      [](std::string_view) { return true; }));
  EXPECT_EQ(heads, std::vector<std::string>{"403 final"});
  EXPECT_EQ(e.status, 403);
  EXPECT_FALSE(e.timed_out);
  EXPECT_EQ(failed(http::send(req)).status, 403);

  // No head at all: no status.
  req.url = "http://127.0.0.1:1/";
  EXPECT_EQ(failed(http::send(req)).status, 0);
}

TEST_F(HttpTest, RedirectsAsTheCallerSays) {
  TestServer server([](const RawRequest& r) {
    if (r.target == "/from") return Reply{http_reply(302, "", "Location: /to\r\n")};
    if (r.target == "/loop") return Reply{http_reply(302, "", "Location: /loop\r\n")};
    return Reply{http_reply(200, "arrived")};
  });
  http::Request req;
  req.url = server.origin() + "/from";
  const auto& kept = ok(http::send(req));
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.header("Location"), "/to");

  req.redirects = http::Redirects::Follow;
  const auto& followed = ok(http::send(req));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  EXPECT_EQ(followed.effective_url, server.origin() + "/to");
  EXPECT_FALSE(followed.header("Location"));

  req.url = server.origin() + "/loop";
  req.max_redirects = 3;
  EXPECT_EQ(failed(http::send(req)).message, "too many redirects");
}

namespace {

// The environment's proxy for http while it lives, the loopback hosts excepted: a
// request to any other http host reaches `proxy`, where the test sees it.
class ProxiedElsewhere {
 public:
  explicit ProxiedElsewhere(const TestServer& proxy) {
    for (const char* name : {"http_proxy", "no_proxy"})
      if (const char* v = std::getenv(name)) kept_.emplace_back(name, v);
    ::setenv("http_proxy", proxy.origin().c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  }
  ~ProxiedElsewhere() {
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    for (const auto& [name, value] : kept_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> kept_;
};

}  // namespace

// Every hop of a followed redirect is checked as the first address is (https, or
// http to a loopback host) before anything goes to it; the body goes on only with
// 307 and 308 (and a 301 or 302 of anything but POST), Authorization only to the
// origin it was given for.
TEST_F(HttpTest, EveryHopOfARedirectIsCheckedAndCredentialsStayWithTheirOrigin) {
  TestServer proxy([](const RawRequest&) { return Reply{http_reply(200, "proxied")}; });
  TestServer other([](const RawRequest&) { return Reply{http_reply(200, "other")}; });
  TestServer start([&](const RawRequest& r) {
    if (r.target == "/end") return Reply{http_reply(200, "end")};
    // /<status>?to=<location>
    const std::string to = r.target.substr(r.target.find('=') + 1);
    return Reply{http_reply(std::stoi(r.target.substr(1, 3)), "moved", "Location: " + to + "\r\n")};
  });
  const ProxiedElsewhere elsewhere(proxy);
  const std::string other_port = std::to_string(other.port());
  struct Case {
    std::string method, status, location;
    std::string refused;  // the error, or "" when the hop is followed
    const TestServer* lands = nullptr;
    std::string method_there;
    bool body_there = false, authorization_there = false;
  } cases[] = {
      {"POST", "302", "http://evil.example/x", "redirect to http://evil.example refused: only https, or http to a loopback host"},
      {"POST", "307", "http://evil.example/x", "redirect to http://evil.example refused: only https, or http to a loopback host"},
      {"PUT", "308", "http://evil.example:8080/x?token=t", "redirect to http://evil.example refused: only https, or http to a loopback host"},
      {"GET", "301", "ftp://127.0.0.1/x", "redirect to ftp://127.0.0.1 refused: only https, or http to a loopback host"},
      {"POST", "302", "http://[", "bad redirect location"},
      {"POST", "307", other.origin() + "/x", "", &other, "POST", true, false},
      {"PUT", "308", other.origin() + "/x", "", &other, "PUT", true, false},
      {"POST", "302", other.origin() + "/x", "", &other, "GET", false, false},
      {"POST", "301", "http://localhost:" + other_port + "/x", "", &other, "GET", false, false},
      {"PUT", "303", other.origin() + "/x", "", &other, "GET", false, false},
      {"PUT", "301", "/end", "", &start, "PUT", true, true},
      {"POST", "303", "end", "", &start, "GET", false, true},
      {"DELETE", "307", "//127.0.0.1:" + other_port + "/x", "", &other, "DELETE", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.status + " to " + c.location);
    const size_t seen_before = (c.lands ? c.lands->requests().size() : 0), at_start = start.requests().size();
    http::Request req;
    req.method = c.method;
    req.url = start.origin() + "/" + c.status + "?to=" + c.location;
    req.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}, {"X-Kind", "mine"}};
    if (c.method != "DELETE") req.body = R"({"a":1})";
    req.redirects = http::Redirects::Follow;
    const auto result = http::send(req);
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front().head;
    if (!c.refused.empty()) {
      EXPECT_EQ(failed(result).message, c.refused);
      EXPECT_EQ(start.requests().size(), at_start + 1);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value().status, 200);
    const auto there = c.lands->requests();
    ASSERT_GT(there.size(), seen_before + (c.lands == &start ? 1 : 0));
    const RawRequest& last = there.back();
    EXPECT_EQ(last.method, c.method_there);
    EXPECT_EQ(last.body, c.body_there ? R"({"a":1})" : "");
    EXPECT_EQ(last.header("Content-Type"), c.method_there == c.method ? "application/json" : "");
    EXPECT_EQ(last.header("Authorization"), c.authorization_there ? "Bearer secret" : "");
    EXPECT_EQ(last.header("X-Kind"), "mine");
  }
}

TEST_F(HttpTest, TlsIsVerifiedAgainstTheSystemAndTheConfiguredCaFile) {
  TestCertificate cert;
  TestServer plain([](const RawRequest&) { return Reply{http_reply(200, "clear")}; });
  TestServer tls([&](const RawRequest& r) {
    if (r.target == "/down") return Reply{http_reply(302, "", "Location: " + plain.origin() + "/x\r\n")};
    return Reply{http_reply(200, "secure")};
  }, &cert);
  http::Request req;
  req.url = tls.origin() + "/";
  EXPECT_FALSE(failed(http::send(req)).message.empty());  // self-signed, not trusted

  tessaran::settings::replace({{"ca_file", cert.cert.string()}});
  EXPECT_EQ(ok(http::send(req)).body, "secure");
  // The TLS session made with the CA file is not resumed once it is gone.
  tessaran::settings::replace(nlohmann::json::object());
  EXPECT_FALSE(failed(http::send(req)).message.empty());
  tessaran::settings::replace({{"ca_file", cert.cert.string()}});

  req.url = tls.origin() + "/down";
  req.redirects = http::Redirects::Follow;
  EXPECT_EQ(failed(http::send(req)).message, "redirect from https to http refused");
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpTest, ConnectionsAreKeptForTheNextRequestAndAClosedOneIsReplaced) {
  KeepAliveServer kept("{}");
  http::Request req;
  req.url = kept.origin() + "/a";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ok(http::send(req)).body, "{}");
  EXPECT_EQ(kept.connections(), 1);
  // The kept connection is not handed to child processes.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.ss_family == AF_INET) {
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
  }
  std::vector<std::thread> together;
  for (int i = 0; i < 4; ++i)
    together.emplace_back([&] { EXPECT_EQ(ok(http::send(req)).body, "{}"); });
  for (auto& t : together) t.join();
  EXPECT_LE(kept.connections(), 4);

  // Answers without "Connection: close", then hangs up: the kept connection is
  // dead by the next request, which goes out on a new one.
  TestServer closing([](const RawRequest& r) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.target.size()) + "\r\n\r\n" + r.target};
  });
  for (const std::string path : {"/one", "/two", "/three"}) {
    req.url = closing.origin() + path;
    EXPECT_EQ(ok(http::send(req)).body, path);
  }
  EXPECT_EQ(closing.requests().size(), 3u);
}

// A request started on one thread and finished on another: the request is out
// before finish() (the server has it while the caller waits), the answer and the
// callbacks are those of stream(), and a refused start is finish()'s error.
TEST_F(HttpTest, StartedOnOneThreadFinishedOnAnother) {
  std::promise<void> arrived;
  auto arrived_once = std::make_shared<std::once_flag>();
  TestServer server([&](const RawRequest& r) {
    std::call_once(*arrived_once, [&] { arrived.set_value(); });
    return Reply{http_reply(200, "posted " + r.body, "X-Kind: started\r\n")};
  });
  http::Request req;
  req.method = "POST";
  req.url = server.origin() + "/s";
  req.body = "abc";
  std::string got, kind;
  auto started = http::start(
      req, [&](const http::Response& head) { kind = head.header("X-Kind").value_or(""); return true; },
      [&](std::string_view p) { got.append(p); return true; });
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  http::Result result = tessaran::fail(http::Error{"not finished"});
  std::thread([&] { result = started.finish(); }).join();
  EXPECT_EQ(ok(result).status, 200);
  EXPECT_EQ(got, "posted abc");
  EXPECT_EQ(kind, "started");

  req.url = "ftp://127.0.0.1/x";
  auto refused = http::start(req, [](const http::Response&) { return true; }, [](std::string_view) { return true; });
  EXPECT_FALSE(failed(refused.finish()).message.empty());
}

TEST_F(HttpTest, OnlyHttpAndHttpsAndErrorTextsHideTheQuery) {
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x",
                                "http://127.0.0.1:1/path?token=secret-value"}) {
    http::Request req;
    req.url = url;
    const auto& e = failed(http::send(req));
    EXPECT_FALSE(e.message.empty()) << url;
    EXPECT_EQ(e.message.find("secret-value"), std::string::npos) << e.message;
  }
}

TEST(HttpReason, StandardPhrases) {
  const std::vector<std::pair<long, std::string>> cases = {
      {200, "OK"}, {401, "Unauthorized"}, {404, "Not Found"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {503, "Service Unavailable"}, {799, ""}};
  for (const auto& [code, phrase] : cases) EXPECT_EQ(http::reason_phrase(code), phrase) << code;
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(799), "799");
}

// A callback that throws ends its transfer with that exception, and the handle
// it ran on is released: the requests after it work.
TEST_F(HttpTest, AnExceptionInACallbackLeavesLaterTransfersWorking) {
  TestServer server([](const RawRequest&) { return Reply{http_reply(200, std::string(100'000, 'b'))}; });
  http::Request req;
  req.url = server.origin() + "/x";
  const auto yes_head = [](const http::Response&) { return true; };
  const auto yes_data = [](std::string_view) { return true; };
  const std::vector<std::pair<std::string, std::function<void()>>> throwers = {
      {"head", [&] { http::stream(req, [](const http::Response&) -> bool { throw std::runtime_error("head"); }, yes_data); }},
      {"data", [&] { http::stream(req, yes_head, [](std::string_view) -> bool { throw std::runtime_error("data"); }); }},
      {"allocation", [&] { http::stream(req, yes_head, [](std::string_view) -> bool { throw std::bad_alloc(); }); }},
      {"started", [&] {
         http::start(req, yes_head, [](std::string_view) -> bool { throw std::runtime_error("started"); }).finish();
       }},
      {"cancel check", [&] {
         http::Request asked = req;
         asked.cancelled = []() -> bool { throw std::runtime_error("cancelled"); };
         http::send(asked);
       }},
  };
  for (const auto& [name, thrower] : throwers) {
    SCOPED_TRACE(name);
    if (name == "allocation")
      EXPECT_THROW(thrower(), std::bad_alloc);
    else
      EXPECT_THROW(thrower(), std::runtime_error);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ok(http::send(req)).body.size(), 100'000u);
    EXPECT_EQ(ok(http::stream(req, yes_head, yes_data)).status, 200);
  }
}
