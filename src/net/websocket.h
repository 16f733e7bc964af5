// WebSocket client (Beast): ws and wss by URL, TLS with SNI and host name
// verification, automatic pong, the close handshake. A connection is used by one
// reader thread and one writer thread at once; both only block their own thread
// (the socket's operations run on a strand of the runtime's io_context), so the
// calls must not be made from an io_context worker.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessaran::ws {

struct Options {
  // Bounds resolving, connecting, the TLS handshake and the upgrade together.
  std::chrono::milliseconds connect_timeout{10'000};
  // A PEM file of extra trust anchors; the system's store is always used.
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
std::variant<std::shared_ptr<Connection>, std::string> connect(std::string_view url, const Options& options = {});

}  // namespace tessaran::ws
