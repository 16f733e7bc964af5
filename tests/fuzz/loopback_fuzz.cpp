// The sign-in's loopback listener reading a browser's request over a real
// connection: a request line gives a refusal or the callback URL on 127.0.0.1,
// whose query reads as a form does in the browser (URLSearchParams: "+" a space,
// escapes decoded, the bytes read as UTF-8 with U+FFFD for what is not).
#include "auth/loopback.h"
#include "fuzz_check.h"
#include "support/utf8.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

using namespace tessaran;

int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(fd >= 0, "socket: %s", strerror(errno));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The fuzzer's timeout alarm can interrupt the call; the connection then
    // goes on by itself and its outcome is read once the socket is writable.
    FUZZ_CHECK(errno == EINTR, "connect: %s", strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0) FUZZ_CHECK(errno == EINTR, "poll: %s", strerror(errno));
    int err = 0;
    socklen_t len = sizeof err;
    FUZZ_CHECK(getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0, "connect: %s", strerror(err));
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auth::Listener listener = [] {
    auto l = auth::bind_loopback_listener();
    FUZZ_CHECK(l.ok(), "bind: %s", l.error().c_str());
    return l.take();
  }();
  static const auth::WaitSettings settings{std::chrono::seconds(5), "timed out", "accept: "};
  const std::string_view input = fuzz::text_of(data, size);

  // The request as the browser sends it, then the end of its half of the stream.
  const int client = connect_to(listener.port);
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;  // beyond what the reader takes and the buffers hold
    sent += size_t(n);
  }
  shutdown(client, SHUT_WR);
  auto got = auth::read_callback_url(listener, settings);
  close(client);
  if (!got) {
    const std::string& why = got.error();
    FUZZ_CHECK(why == "Invalid redirect request" || why.starts_with("Failed to parse URL: "), "refusal %s", why.c_str());
    return 0;
  }
  const auth::Callback& cb = got.value();
  // The target as it came after http://127.0.0.1 (a browser sends a path; "@host" or "x" still parse).
  FUZZ_CHECK(cb.url.scheme == "http" && cb.url.host, "URL %s", cb.url.href.c_str());
  FUZZ_CHECK(std::any_of(input.begin(), input.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
             "a request line of one word taken");
  FUZZ_CHECK(cb.query.empty() == (!cb.url.query || auth::parse_form(*cb.url.query).empty()), "query pairs");
  for (const auto& [name, value] : cb.query) {
    FUZZ_CHECK(utf8::valid(name) && utf8::valid(value), "a form field that is not UTF-8");
    const auto first = cb.param(name);
    FUZZ_CHECK(first.has_value(), "param of a name in the query");
  }
  return 0;
}
