// An in-process WebSocket server (Beast, blocking, a thread per connection) for
// byte-exact tests: scripted server frames, recorded client frames and control
// frames, rejected upgrades, dropped connections, plain or TLS. The Beast side is
// compiled once, in fake_ws_server.cpp (library tessaran_fake_ws_server).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaran::testing {

struct WsFrame {
  enum Kind { Text, Binary, Ping, Pong, Close } kind;
  std::string data;
};

// The server's side of one connection.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // The next data message; nothing on close or error.
  virtual std::optional<WsFrame> read() = 0;
  virtual void send_text(const std::string& s) = 0;
  virtual void send_binary(const std::string& s) = 0;
  virtual void ping() = 0;
  virtual void close() = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  std::string target;  // request target with the query

  // Every frame the client sent, control frames included, in order.
  std::vector<WsFrame> frames() {
    std::lock_guard lock(mutex);
    return log;
  }
  // Waits until `pred(frames)` holds; false after `limit`.
  bool wait_frames(const std::function<bool(const std::vector<WsFrame>&)>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return pred(log); });
  }
  void record(WsFrame f) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(f));
    cv.notify_all();
  }

 protected:
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<WsFrame> log;
};

class FakeWsServer {
 public:
  using Handler = std::function<void(WsPeer&)>;

  // `cert_dir` holds cert.pem and key.pem for TLS; empty for plain ws.
  explicit FakeWsServer(Handler handler, std::string cert_dir = {});
  ~FakeWsServer();

  uint16_t port() const { return port_; }
  std::string url(const std::string& path, bool tls = false) const {
    return (tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) + path;
  }
  // Upgrades are answered with this status instead (0 = accept).
  std::atomic<int> reject_status{0};
  std::atomic<int> tls_failures{0};

  // Peers in connection order; a peer lives until the server ends.
  std::shared_ptr<WsPeer> peer(size_t i, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return peers_.size() > i; })) return nullptr;
    return peers_[i];
  }
  size_t connections() {
    std::lock_guard lock(mutex_);
    return peers_.size();
  }
  // The handler of a connection has returned.
  bool wait_done(size_t i, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return done_ > i; });
  }

 private:
  struct Impl;
  void add_peer(std::shared_ptr<WsPeer> peer);
  void finish();

  // The sockets and their io_context: first, so that they outlive the peers.
  std::unique_ptr<Impl> impl_;
  Handler handler_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<WsPeer>> peers_;
  size_t done_ = 0;
};

}  // namespace tessaran::testing
