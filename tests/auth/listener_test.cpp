/*
 * Checks the loopback listener that receives the browser's redirect, using raw sockets as the
 * browser. Clients connect to the port a listener reports, and read_callback_url accepts one
 * connection and turns its request line into a path and query, or an error text. The accepted
 * connection lives as long as the returned result, so a client waiting for the close depends on
 * that result being dropped. The last test covers form decoding and HTML escaping without a
 * socket.
 */
#include "auth/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace std::chrono_literals;
namespace auth = tessaran::auth;

namespace {

// A raw client: connects, sends `bytes`, then holds the connection open for `hold`.
int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

auth::Listener listener() {
  auto l = auth::bind_loopback_listener();
  EXPECT_TRUE(l.ok());
  return l.take();
}

// The limit, then the text reported when it runs out, then the prefix for accept errors. 1500 ms
// bounds a case that goes wrong without slowing the others.
const auth::WaitSettings kShort{1500ms, "timed out", "accept failed: "};

struct Outcome {
  std::string error;
  std::vector<std::pair<std::string, std::string>> query;
  std::string path;
};

// Copies out what the tests compare. The result r ends with this function, which closes the
// accepted connection before the caller sees the Outcome.
Outcome wait(const auth::Listener& l, const auth::WaitSettings& s = kShort) {
  auto r = auth::read_callback_url(l, s);
  if (!r) return {r.error(), {}, {}};
  auto& cb = r.value();
  return {"", cb.query, cb.url.path};
}

}  // namespace

TEST(Listener, BoundOnLoopbackWithItsOwnPortAndCloseOnExec) {
  auto a = listener(), b = listener();
  EXPECT_NE(a.port, 0);
  // Both listeners are open at this point, so the system can't have given them the same port.
  EXPECT_NE(a.port, b.port);
  EXPECT_TRUE(::fcntl(int(a.socket.get()), F_GETFD) & FD_CLOEXEC);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(int(a.socket.get()), reinterpret_cast<sockaddr*>(&addr), &len);
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(Listener, FirstRequestLineCases) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
    std::vector<std::pair<std::string, std::string>> query;
  };
  const std::vector<Case> cases = {
      {"silent then closed", "", "Invalid redirect request", {}},
      {"one word", "GET\r\n", "Invalid redirect request", {}},
      {"plus and escaped space", "GET /?state=a+b&x=c%20d HTTP/1.1\r\nHost: x\r\n\r\n", "",
       {{"state", "a b"}, {"x", "c d"}}},
      {"duplicate keys", "GET /?code=first&code=second HTTP/1.1\r\n\r\n", "", {{"code", "first"}, {"code", "second"}}},
      {"no query (an icon request)", "GET /favicon.ico HTTP/1.1\r\n\r\n", "", {}},
      {"not a URL", "GET :99999/ HTTP/1.1\r\n\r\n", "Failed to parse URL: invalid port number", {}},
      {"not UTF-8", "GET /?state=\xff\xfe HTTP/1.1\r\n", "Invalid redirect request", {}},
      {"no line feed, then closed", "GET /?a=1 HTTP/1.1", "", {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = listener();
    // The client needs its own thread because read_callback_url blocks this one until a request
    // line, the end of input or the time limit.
    std::thread client([&] {
      const int fd = connect_to(l.port);
      if (!c.bytes.empty()) {
        EXPECT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
      }
      ::shutdown(fd, SHUT_WR);
      char buf[64];
      // Waits until the listener's side closes the connection, so the client doesn't hang up
      // first.
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      ::close(fd);
    });
    auto r = auth::read_callback_url(l, kShort);
    std::string error;
    std::vector<std::pair<std::string, std::string>> query;
    if (!r) error = r.error();
    else query = r.value().query;
    // Must stay ahead of the join: the client is blocked in recv until this connection closes, and
    // joining first would wait forever.
    r = tessaran::fail("");  // closes the accepted connection
    client.join();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(query, c.query);
  }
  auth::Callback cb;
  cb.query = {{"code", "first"}, {"code", "second"}};
  // With a repeated key the first value wins, and key names are matched by case.
  EXPECT_EQ(cb.param("code"), "first");
  EXPECT_FALSE(cb.param("Code"));
}

TEST(Listener, TimeOutWithoutAConnectionAndASilentOpenConnection) {
  auto l = listener();
  EXPECT_EQ(wait(l, {300ms, "Login timed out", "x"}).error, "Login timed out");

  // A connection that never sends and never closes ends within the flow's limit.
  const int fd = connect_to(l.port);
  // connect_to succeeds before anything accepts, because the kernel queues the connection. The
  // wait then accepts it at once and spends its 800 ms on the missing request, which is why the
  // error is not the time-out text "t".
  EXPECT_EQ(wait(l, {800ms, "t", "x"}).error, "Invalid redirect request");
  ::close(fd);
}

TEST(Listener, OnlyTheFirstConnectionCounts) {
  auto l = listener();
  std::thread client([&] {
    const int icon = connect_to(l.port);
    const std::string req = "GET /favicon.ico HTTP/1.1\r\n\r\n";
    ::send(icon, req.data(), req.size(), MSG_NOSIGNAL);
    const int second = connect_to(l.port);  // queued, never looked at
    const std::string redirect = "GET /?state=s&code=c HTTP/1.1\r\n\r\n";
    ::send(second, redirect.data(), redirect.size(), MSG_NOSIGNAL);
    // Keeps both connections open while the main thread reads, so the second is really there to be
    // chosen and is still passed over.
    std::this_thread::sleep_for(200ms);
    ::close(icon);
    ::close(second);
  });
  const auto got = wait(l);
  client.join();
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.path, "/favicon.ico");
  EXPECT_TRUE(got.query.empty());
}

TEST(Listener, FormDecodingAndEscaping) {
  // Shows the edge cases together: "b" without an equals sign gets an empty value, "=x" an empty
  // name, the empty piece in "&&" is dropped, and the malformed "%zz" stays as written. %e3%81%82
  // is joined into one three-byte character before it is read as UTF-8.
  EXPECT_EQ(auth::parse_form("a=1&b&=x&c=%3D%26%2B&d=%zz&&e=%e3%81%82"),
            (std::vector<std::pair<std::string, std::string>>{
                {"a", "1"}, {"b", ""}, {"", "x"}, {"c", "=&+"}, {"d", "%zz"}, {"e", "あ"}}));
  // Escapes of bytes that are not UTF-8 read as U+FFFD, one per ill-formed unit.
  EXPECT_EQ(auth::parse_form("t=%FF%fe&%C3=x&u=%e3%81"),
            (std::vector<std::pair<std::string, std::string>>{{"t", "\uFFFD\uFFFD"}, {"\uFFFD", "x"}, {"u", "\uFFFD"}}));
  // The ampersands that the replacements bring in are not escaped a second time.
  EXPECT_EQ(auth::html_escape(R"(<script>alert("x&y's")</script>)"),
            "&lt;script&gt;alert(&quot;x&amp;y&#39;s&quot;)&lt;/script&gt;");
}
