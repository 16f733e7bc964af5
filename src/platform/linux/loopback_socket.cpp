/*
 * A small TCP server side bound to 127.0.0.1. listen opens the socket and reports its port,
 * accept_waiting takes one pending connection without blocking, read_line collects a line from it
 * up to a size and a deadline, and send_once answers. Failures come back as the system's text
 * where the function has a way to return it.
 */
#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tessaran::loopback {
namespace {

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

int fd(const Socket& s) { return static_cast<int>(s.get()); }

}  // namespace

Outcome<Listening> listen() {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return fail(os_error(errno));
  int one = 1;
  ::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(fd(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd(s), 128) != 0)
    return fail(os_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(os_error(errno));
  return Listening{std::move(s), ntohs(addr.sin_port)};
}

// Has three results: a connection, an empty optional when none is waiting or the call was
// interrupted, and an error. The error carries true and no text when the listener could not be
// made non-blocking, and false with the system's text when accepting failed.
Outcome<std::optional<Socket>, AcceptError> accept_waiting(const Socket& listener) {
  const int flags = ::fcntl(fd(listener), F_GETFL);
  if (flags < 0 || ::fcntl(fd(listener), F_SETFL, flags | O_NONBLOCK) != 0) return fail(AcceptError{true, {}});
  const int accepted = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted >= 0) return std::optional<Socket>(Socket(accepted));
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::optional<Socket>();
  return fail(AcceptError{false, os_error(errno)});
}

// Returns what has arrived when the line ends, the limit or deadline is reached, the peer closes,
// or a read fails. A caller must look for the final '\n' to know that the line is complete; bytes
// received after it are dropped.
std::string read_line(const Socket& connection, size_t limit, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buf[1024];
  while (line.size() < limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd(connection), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Never asks for more than the limit leaves: with a limit of 2000 and 1024 bytes read, the
    // next call takes at most 976.
    const ssize_t n = ::recv(fd(connection), buf, std::min(sizeof buf, limit - line.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
    if (const auto lf = line.find('\n'); lf != std::string::npos) {
      line.resize(lf + 1);
      break;
    }
  }
  return line;
}

// Makes one attempt and ignores the result, so a partial send is not continued. MSG_NOSIGNAL keeps
// a closed peer from raising SIGPIPE, which would end the process by default.
void send_once(const Socket& connection, std::string_view bytes) {
  (void)::send(fd(connection), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace tessaran::loopback
