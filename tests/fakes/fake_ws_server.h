// An in-process WebSocket server (Beast, blocking, a thread per connection) for
// byte-exact tests: scripted server frames, recorded client frames and control
// frames, rejected upgrades, dropped connections, plain or TLS.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

namespace fakews {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

template <class Next>
class Peer final : public WsPeer {
 public:
  template <class... A>
  explicit Peer(A&&... a) : ws(std::forward<A>(a)...) {
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      record({kind == websocket::frame_type::ping   ? WsFrame::Ping
              : kind == websocket::frame_type::pong ? WsFrame::Pong
                                                    : WsFrame::Close,
              std::string(payload)});
    });
  }
  std::optional<WsFrame> read() override {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec) return std::nullopt;
    WsFrame f{ws.got_text() ? WsFrame::Text : WsFrame::Binary, beast::buffers_to_string(buf.data())};
    record(f);
    return f;
  }
  void send_text(const std::string& s) override { write(s, false); }
  void send_binary(const std::string& s) override { write(s, true); }
  void ping() override {
    beast::error_code ec;
    ws.ping({}, ec);
  }
  void close() override {
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
  }
  void drop() override { ::shutdown(fd(), SHUT_RDWR); }
  int fd() { return beast::get_lowest_layer(ws).native_handle(); }
  websocket::stream<Next> ws;

 private:
  void write(const std::string& s, bool binary) {
    beast::error_code ec;
    ws.binary(binary);
    ws.write(net::buffer(s), ec);
  }
};
}  // namespace fakews

class FakeWsServer {
 public:
  using Handler = std::function<void(WsPeer&)>;

  // `cert_dir` holds cert.pem and key.pem for TLS; empty for plain ws.
  explicit FakeWsServer(Handler handler, std::string cert_dir = {}) : handler_(std::move(handler)) {
    using namespace fakews;
    if (!cert_dir.empty()) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
      tls_->use_certificate_chain_file(cert_dir + "/cert.pem");
      tls_->use_private_key_file(cert_dir + "/key.pem", ssl::context::pem);
    }
    acceptor_.open(tcp::v4());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeWsServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      fakews::beast::error_code ec;
      fakews::tcp::socket wake(io_);
      wake.connect({fakews::net::ip::make_address("127.0.0.1"), port_}, ec);
    }
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : conns_) t.join();
  }

  uint16_t port() const { return port_; }
  std::string url(const std::string& path, bool tls = false) const {
    return (tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) + path;
  }
  // Upgrades are answered with this status instead (0 = accept).
  std::atomic<int> reject_status{0};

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
  void accept_loop() {
    using namespace fakews;
    while (true) {
      tcp::socket sock(io_);
      beast::error_code ec;
      acceptor_.accept(sock, ec);
      if (stopping_ || ec) return;
      conns_.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
    }
  }

  template <class PeerT>
  void run_peer(const std::shared_ptr<PeerT>& p) {
    using namespace fakews;
    {
      std::lock_guard lock(mutex_);
      fds_.push_back(p->fd());
    }
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(p->ws.next_layer(), buf, req, ec);
    if (ec) return finish();
    p->target = std::string(req.target());
    if (int st = reject_status.load()) {
      http::response<http::string_body> res{static_cast<http::status>(st), 11};
      res.body() = "rejected";
      res.prepare_payload();
      http::write(p->ws.next_layer(), res, ec);
      {
        std::lock_guard lock(mutex_);
        peers_.push_back(p);
        cv_.notify_all();
      }
      return finish();
    }
    p->ws.accept(req, ec);
    {
      std::lock_guard lock(mutex_);
      peers_.push_back(p);
      cv_.notify_all();
    }
    if (!ec) handler_(*p);
    finish();
  }

  void serve(fakews::tcp::socket sock) {
    using namespace fakews;
    if (!tls_) {
      run_peer(std::make_shared<Peer<tcp::socket>>(std::move(sock)));
      return;
    }
    auto p = std::make_shared<Peer<beast::ssl_stream<tcp::socket>>>(std::move(sock), *tls_);
    beast::error_code ec;
    p->ws.next_layer().handshake(ssl::stream_base::server, ec);
    if (ec) {
      std::lock_guard lock(mutex_);
      ++tls_failures;
      return;
    }
    run_peer(p);
  }

  void finish() {
    std::lock_guard lock(mutex_);
    ++done_;
    cv_.notify_all();
  }

 public:
  std::atomic<int> tls_failures{0};

 private:
  Handler handler_;
  fakews::net::io_context io_;
  std::unique_ptr<fakews::ssl::context> tls_;
  fakews::tcp::acceptor acceptor_{io_};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<WsPeer>> peers_;
  std::vector<int> fds_;
  size_t done_ = 0;
};

}  // namespace tessaran::testing
