// WebSocket client (Beast): ws and wss by URL, TLS with SNI and host name
// verification, automatic pong, the close handshake. A connection is used by one
// reader thread and one writer thread at once; both only block their own thread
// (the socket's operations run on a strand of the runtime's io_context), so the
// calls must not be made from an io_context worker.
#pragma once

#include "support/channel.h"
#include "support/outcome.h"

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessaran::ws {

struct Options {
  // Bounds resolving, connecting, the TLS handshake and the upgrade together (not the
  // reading of the trust anchors before them).
  std::chrono::milliseconds connect_timeout{10'000};
  // A PEM file of extra trust anchors, besides the configured "ca_file"; the
  // system's store is always used.
  std::string ca_file;
};

struct Message {
  bool binary = false;
  std::string data;
};
// The peer's close frame (the handshake is answered), or the end of the stream.
struct Closed {
  bool close_frame = false;
};
struct Error {
  std::string message;
};
using ReadResult = std::variant<Message, Closed, Error>;

class Connection {
 public:
  virtual ~Connection() = default;

  // Writer half. Each returns the failure description, or nothing.
  virtual std::optional<std::string> send_text(std::string_view text) = 0;
  virtual std::optional<std::string> send_binary(std::string_view bytes) = 0;
  virtual std::optional<std::string> ping() = 0;  // empty payload
  // The close handshake (bounded), then the socket is shut. Idempotent.
  virtual void close() = 0;

  // Reader half: the next text or binary message. Pings are answered and pongs
  // swallowed inside.
  virtual ReadResult read() = 0;
};

// Opens a connection; the error is a description that never holds the URL.
Outcome<std::shared_ptr<Connection>> connect(std::string_view url, const Options& options = {});

// A writer's loop: each turn takes the first of an item of `outgoing` (handed to
// `send`), `idle` passing since the last send (`on_idle`), or a signal on `stop`
// or its closing. When an item and the stop are both ready the order varies.
// Between turns the thread sleeps until one of the three happens.
// Returns true when the stop was taken, false when `send` or `on_idle` failed.
template <class T, class S>
bool write_loop(Receiver<T>& outgoing, Receiver<S>& stop, std::chrono::milliseconds idle,
                const std::function<bool(T&)>& send, const std::function<bool()>& on_idle) {
  auto wakeup = std::make_shared<Wakeup>();
  outgoing.watch(wakeup);
  stop.watch(wakeup);
  struct Unwatch {
    Receiver<T>& outgoing;
    Receiver<S>& stop;
    ~Unwatch() {
      outgoing.watch(nullptr);
      stop.watch(nullptr);
    }
  } unwatch{outgoing, stop};

  std::minstd_rand coin(std::random_device{}());
  auto idle_until = std::chrono::steady_clock::now() + idle;
  bool stopping = false;
  for (;;) {
    const uint64_t seen = wakeup->count();
    if (!stopping) stopping = stop.try_recv().has_value() || stop.is_closed();
    std::optional<T> item = outgoing.try_recv();
    if (item && (!stopping || coin() % 2)) {
      if (!send(*item)) return false;
      idle_until = std::chrono::steady_clock::now() + idle;
      continue;
    }
    if (stopping) return true;
    if (std::chrono::steady_clock::now() >= idle_until) {
      if (!on_idle()) return false;
      idle_until = std::chrono::steady_clock::now() + idle;
      continue;
    }
    wakeup->wait_until(seen, idle_until);
  }
}

}  // namespace tessaran::ws
