/*
 * Lets one running copy per key hold a lock file and listen on a Unix socket, while later copies
 * ask it to show itself. launch calls claim; if another copy has the lock, hand_over connects,
 * sends a request line and reads the answer. On the running side take_request serves one such
 * connection. An "ending" answer makes launch wait for the lock and try to become the first copy.
 * display_identity reduces different spellings of an X display to one string.
 */
#include "platform/single_instance.h"

#include "support/digest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tessaran::single_instance {

namespace fs = std::filesystem;

namespace {

constexpr char kRequest[] = "show\n";
constexpr char kShown[] = "shown\n";
constexpr char kEnding[] = "ending\n";

// A socket's address. A path too long for sun_path is reached through this
// process's handle on its folder (/proc/self/fd/N/name), which stays open while
// the address is used.
struct SocketAddress {
  platform::OwnedHandle folder;
  sockaddr_un address{};
};

// sun_path holds 108 bytes on Linux and one is kept for the final NUL. A 120-character path
// becomes, for example, "/proc/self/fd/7/" plus the 26-character socket name, 42 in all.
std::optional<SocketAddress> address_of(const fs::path& socket) {
  SocketAddress a;
  a.address.sun_family = AF_UNIX;
  std::string p = socket.string();
  if (p.size() >= sizeof a.address.sun_path) {
    a.folder = platform::OwnedHandle(::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!a.folder.valid()) return std::nullopt;
    p = "/proc/self/fd/" + std::to_string(a.folder.get()) + "/" + socket.filename().string();
    if (p.size() >= sizeof a.address.sun_path) return std::nullopt;
  }
  // The address was zeroed at creation, so the copied path is already terminated.
  std::memcpy(a.address.sun_path, p.c_str(), p.size());
  return a;
}

const sockaddr* raw(const SocketAddress& a) { return reinterpret_cast<const sockaddr*>(&a.address); }

enum class Read { Got, TimedOut, HungUp };

// Reads until a newline (at most `limit` bytes) or `bound` passed.
Read read_line(int fd, std::string& got, size_t limit, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (got.empty() || got.back() != '\n') {
    // A full buffer also counts as Got, without a newline; callers compare the whole text, so such
    // input matches nothing.
    if (got.size() >= limit) return Read::Got;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Read::TimedOut;
    pollfd p{fd, POLLIN, 0};
    // Timeouts and interruptions go back to the top, where the time left is worked out anew.
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char c;
    // One byte at a time, so nothing after the newline is taken from the socket.
    const ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return Read::HungUp;
    got += c;
  }
  return Read::Got;
}

// Reads errno, so it must be called before anything else can change it.
std::string failure(const char* what, const fs::path& socket) {
  return std::string(what) + " " + socket.string() + ": " + std::strerror(errno);
}

}  // namespace

// The lock lasts as long as `c.lock` stays open, and the kernel frees it when the process ends,
// even by a crash. Whoever keeps the Claim therefore keeps the role of first copy.
Claim claim(const fs::path& folder, const std::string& key) {
  Claim c;
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  // Hashing gives a file name of fixed length whatever characters the key holds.
  const std::string name = "copy-" + sha256_hex(key).substr(0, 16);
  const fs::path lock_path = folder / (name + ".lock");
  c.socket = folder / (name + ".sock");
  c.lock = platform::OwnedHandle(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!c.lock.valid()) {
    c.listen_failure = failure("cannot open the lock", lock_path);
    return c;
  }
  int r;
  do r = ::flock(int(c.lock.get()), LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Only EWOULDBLOCK means that another copy holds the lock. After any other error this copy
    // counts as first, but has no listener and says why.
    c.first = errno != EWOULDBLOCK;
    if (c.first) c.listen_failure = failure("cannot lock", lock_path);
    return c;
  }
  auto address = address_of(c.socket);
  if (!address) {
    c.listen_failure = failure("cannot address", c.socket);
    return c;
  }
  // Non-blocking, so an accept returns at once when the caller has already gone.
  platform::OwnedHandle s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) {
    c.listen_failure = failure("cannot make a socket for", c.socket);
    return c;
  }
  ::unlink(c.socket.c_str());  // left by a copy that ended without removing it
  // The lock is held here, so the socket file just removed did not belong to a running holder of
  // it.
  if (::bind(int(s.get()), raw(*address), sizeof address->address) != 0 || ::listen(int(s.get()), 8) != 0) {
    c.listen_failure = failure("cannot listen on", c.socket);
    return c;
  }
  c.listener = std::move(s);
  return c;
}

// Connects every 100 ms until `bound` has passed. Ending means the other side broke off or said
// so; None means no connection, no answer in time or an unknown one.
Answer hand_over(const fs::path& socket, std::chrono::milliseconds bound) {
  auto address = address_of(socket);
  if (!address) return Answer::None;
  const auto until = std::chrono::steady_clock::now() + bound;
  // The running copy may still be starting: its socket comes a moment after its lock.
  while (std::chrono::steady_clock::now() < until) {
    platform::OwnedHandle s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return Answer::None;
    if (::connect(int(s.get()), raw(*address), sizeof address->address) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill this
    // process.
    if (::send(int(s.get()), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != ssize_t(sizeof kRequest - 1))
      return Answer::Ending;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    std::string answer;
    switch (read_line(int(s.get()), answer, sizeof kEnding, std::max(left, std::chrono::milliseconds(1)))) {
      case Read::Got:
        if (answer == kShown) return Answer::Shown;
        return answer == kEnding ? Answer::Ending : Answer::None;
      case Read::HungUp:
        return Answer::Ending;
      case Read::TimedOut:
        return Answer::None;
    }
  }
  return Answer::None;
}

// Callers look at claim.first before the answer: once the lock is won, `answer` still holds the
// earlier Ending.
Launch launch(const fs::path& folder, const std::string& key, std::chrono::milliseconds answer_bound,
              std::chrono::milliseconds end_bound) {
  Launch l{claim(folder, key), std::nullopt};
  const auto until = std::chrono::steady_clock::now() + end_bound;
  while (!l.claim.first) {
    l.answer = hand_over(l.claim.socket, answer_bound);
    if (l.answer != Answer::Ending || std::chrono::steady_clock::now() >= until) break;
    // Its lock is free once it has ended; asked again after a second, in case
    // another launch took the lock first.
    for (int tries = 0; tries < 10 && !l.claim.first && std::chrono::steady_clock::now() < until; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      l.claim = claim(folder, key);
    }
  }
  return l;
}

// True only when a valid request came from the same user; the caller then does the showing. A
// failure to send the answer does not change the result.
bool take_request(intptr_t listener, bool ending) {
  platform::OwnedHandle c(::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC));
  if (!c.valid()) return false;
  // Only a process of this user's own.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(int(c.get()), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return false;
  std::string request;
  // The 500 ms bound keeps a silent peer from holding up the caller for long.
  if (read_line(int(c.get()), request, sizeof kRequest, std::chrono::milliseconds(500)) != Read::Got ||
      request != kRequest)
    return false;
  const std::string_view answer = ending ? kEnding : kShown;
  (void)::send(int(c.get()), answer.data(), answer.size(), MSG_NOSIGNAL);
  return true;
}

// Drops the screen number and lowercases the host: ":0", "unix:0.0" and "unix/box:0" all give
// "unix:0", and "Box:10.2" gives "tcp:box:10". Names that do not parse come back unchanged.
std::string display_identity(std::string_view display) {
  const std::string name(display);
  // [protocol/][host]:display[.screen], split at the last '/' and the last ':'.
  const size_t slash = name.rfind('/');
  const std::string protocol = slash == std::string::npos ? "" : name.substr(0, slash);
  const std::string rest = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return name;
  const char* number = rest.c_str() + colon + 1;
  char* end = nullptr;
  const unsigned long n = std::strtoul(number, &end, 10);
  // No digits were read, so there is no display number.
  if (end == number) return name;
  if (*end != '\0') {
    if (*end != '.') return name;
    const char* screen = end + 1;
    std::strtoul(screen, &end, 10);
    // After the dot there must be digits and nothing else, as in ":0.1".
    if (end == screen || *end != '\0') return name;
  }
  std::string host = rest.substr(0, colon);
  if (protocol == "unix" || host.empty() || host == "unix") return "unix:" + std::to_string(n);
  for (char& ch : host) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return "tcp:" + host + ":" + std::to_string(n);
}

}  // namespace tessaran::single_instance
