// A TCP socket on 127.0.0.1: the listener a browser redirect comes back to, and
// the connection it accepts.
#pragma once

#include "platform/owned_handle.h"
#include "support/outcome.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::loopback {

// An open socket, closed when dropped. Close-on-exec.
using Socket = platform::OwnedHandle;

struct Listening {
  Socket socket;
  uint16_t port = 0;
};

// A listener bound to 127.0.0.1 on a free port (address reuse on, backlog 128),
// or the system's description of the failure.
Outcome<Listening> listen();

struct AcceptError {
  bool nonblocking_failed = false;  // the listener could not be made non-blocking
  std::string description;          // the system's description otherwise
};

// The connection waiting on `listener`, nothing when none waits yet.
Outcome<std::optional<Socket>, AcceptError> accept_waiting(const Socket& listener);

// Bytes from the connection until a line feed (kept), the end of the stream,
// `limit` bytes or `deadline`, whichever comes first.
std::string read_line(const Socket& connection, size_t limit, std::chrono::steady_clock::time_point deadline);

// One send of all of `bytes`; a failure or short write is ignored.
void send_once(const Socket& connection, std::string_view bytes);

}  // namespace tessaran::loopback
