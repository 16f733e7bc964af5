#include "auth/loopback.h"

#include "support/runtime.h"
#include "support/utf8.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

namespace tessaran::auth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLineLimit = 8 * 1024;
constexpr auto kLineDeadline = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(100);

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first line of the request, read from the blocking connection until a
// line feed, the end of the stream, the size bound or the deadline.
std::string read_first_line(int fd, Clock::time_point deadline) {
  std::string line;
  char buf[1024];
  while (line.size() < kLineLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kLineLimit - line.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
    if (const auto lf = line.find('\n'); lf != std::string::npos) {
      line.resize(lf + 1);
      break;
    }
  }
  // Bytes that are not UTF-8 leave nothing readable.
  if (!utf8::valid(line)) line.clear();
  return line;
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
Socket::~Socket() { close(); }
void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Outcome<Listener> bind_loopback_listener() {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return fail("Failed to bind loopback: " + os_error(errno));
  int one = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd(), 128) != 0)
    return fail("Failed to bind loopback: " + os_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail("Failed to bind loopback: " + os_error(errno));
  return Listener{std::move(s), ntohs(addr.sin_port)};
}

std::optional<std::string> Callback::param(std::string_view key) const {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return std::nullopt;
}

void Callback::reply(std::string_view bytes) const {
  (void)::send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) out.emplace_back(form_decode(pair), "");
      else out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

Outcome<Callback> read_callback_url(const Listener& listener, const WaitSettings& settings) {
  const auto start = Clock::now();
  int fd = -1;
  while (true) {
    if (Clock::now() - start > settings.limit) return fail(settings.timeout_text);
    const int flags = ::fcntl(listener.socket.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
      return fail("set nonblocking failed");
    fd = ::accept4(listener.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) break;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      std::this_thread::sleep_for(kPollStep);
      continue;
    }
    return fail(settings.accept_failure_prefix + os_error(errno));
  }
  Callback cb{Socket(fd), {}, {}};
  // The accepted connection is blocking; the read has a deadline of its own.
  const auto remaining = settings.limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  const auto bound = std::clamp<std::chrono::milliseconds>(remaining, kPollStep, kLineDeadline);
  const std::string line = read_first_line(fd, Clock::now() + bound);

  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t b = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > b) pieces.emplace_back(line.data() + b, i - b);
  }
  if (pieces.size() < 2) return fail("Invalid redirect request");
  auto parsed = url::parse("http://127.0.0.1" + std::string(pieces[1]));
  if (auto* err = std::get_if<std::string>(&parsed)) return fail("Failed to parse URL: " + *err);
  cb.url = std::get<url::Url>(std::move(parsed));
  if (cb.url.query) cb.query = parse_form(*cb.url.query);
  return cb;
}

AuthResult<std::string> wait_for_callback(Listener listener, const WaitSettings& settings,
                                          const std::function<AuthResult<std::string>(const Callback&)>& handle) {
  auto got = read_callback_url(listener, settings);
  if (!got) return fail(AuthError{got.error()});
  auto& cb = got.value();
  auto result = handle(cb);
  cb.connection.close();
  listener.socket.close();
  return result;
}

AuthResult<std::string> run_wait(std::function<AuthResult<std::string>()> wait) {
  auto promise = std::make_shared<std::promise<AuthResult<std::string>>>();
  auto future = promise->get_future();
  rt::spawn_blocking([promise, wait = std::move(wait)] {
    try {
      promise->set_value(wait());
    } catch (const std::exception& e) {
      promise->set_value(fail(AuthError{std::string("Join error: ") + e.what()}));
      throw;
    } catch (...) {
      promise->set_value(fail(AuthError{"Join error: task failed"}));
      throw;
    }
  });
  return future.get();
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tessaran::auth
