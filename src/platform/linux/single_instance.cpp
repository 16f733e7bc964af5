#include "platform/single_instance.h"

#include "support/digest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tessaran::single_instance {

namespace fs = std::filesystem;

namespace {

constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "shown\n";

std::optional<sockaddr_un> address_of(const fs::path& socket) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string p = socket.string();
  if (p.size() >= sizeof a.sun_path) return std::nullopt;
  std::memcpy(a.sun_path, p.c_str(), p.size());
  return a;
}

// Reads until `want` has arrived or `bound` passed.
bool read_exactly(int fd, const char* want, size_t n, std::chrono::milliseconds bound) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + bound;
  while (got.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[16];
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    got.append(buf, size_t(r));
  }
  return got == std::string_view(want, n);
}

}  // namespace

Claim claim(const fs::path& folder, const std::string& key) {
  Claim c;
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  const std::string name = "copy-" + sha256_hex(key).substr(0, 16);
  const fs::path lock_path = folder / (name + ".lock");
  c.socket = folder / (name + ".sock");
  c.lock = platform::OwnedHandle(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!c.lock.valid()) return c;
  int r;
  do r = ::flock(int(c.lock.get()), LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    c.first = errno != EWOULDBLOCK;
    return c;
  }
  auto address = address_of(c.socket);
  if (!address) return c;
  platform::OwnedHandle s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return c;
  ::unlink(c.socket.c_str());  // left by a copy that ended without removing it
  if (::bind(int(s.get()), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(int(s.get()), 8) != 0)
    return c;
  c.listener = std::move(s);
  return c;
}

bool hand_over(const fs::path& socket, std::chrono::milliseconds bound) {
  auto address = address_of(socket);
  if (!address) return false;
  const auto until = std::chrono::steady_clock::now() + bound;
  // The running copy may still be starting: its socket comes a moment after its lock.
  while (std::chrono::steady_clock::now() < until) {
    platform::OwnedHandle s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return false;
    if (::connect(int(s.get()), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (::send(int(s.get()), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != ssize_t(sizeof kRequest - 1)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return read_exactly(int(s.get()), kAnswer, sizeof kAnswer - 1, std::max(left, std::chrono::milliseconds(1)));
  }
  return false;
}

bool take_request(intptr_t listener) {
  platform::OwnedHandle c(::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC));
  if (!c.valid()) return false;
  // Only a process of this user's own.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(int(c.get()), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return false;
  if (!read_exactly(int(c.get()), kRequest, sizeof kRequest - 1, std::chrono::milliseconds(500))) return false;
  (void)::send(int(c.get()), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
  return true;
}

}  // namespace tessaran::single_instance
