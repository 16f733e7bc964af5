/*
 * Accepts loopback connections on one thread and hands each to a thread of its own, which does the
 * TLS handshake if a certificate was given, reads the HTTP upgrade request itself, then rejects it
 * or accepts it and runs the test's handler. Peers are published through add_peer and ended
 * connections counted through finish, both under the server's mutex, which is what waiting tests
 * are woken by. Shutdown keeps an order: stop accepting, join the accept thread, shut the
 * registered sockets down, join the connection threads.
 */
#include "fakes/fake_ws_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

namespace tessaran::testing {
namespace {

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
    // Beast calls this from inside a read, so control frames reach the log only while this peer is
    // being read.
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
    // A close by the client also ends the read with an error, so it takes this path too.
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
  // Shutting down without closing wakes a blocked read and leaves the descriptor to the stream
  // that owns it.
  void drop() override { ::shutdown(fd(), SHUT_RDWR); }
  int fd() { return beast::get_lowest_layer(ws).native_handle(); }
  websocket::stream<Next> ws;

 private:
  void write(const std::string& s, bool binary) {
    beast::error_code ec;
    // The text or binary choice sticks to the stream, so it is set before each message.
    ws.binary(binary);
    ws.write(net::buffer(s), ec);
  }
};

}  // namespace

struct FakeWsServer::Impl {
  explicit Impl(FakeWsServer& server) : server(server) {}

  void accept_loop() {
    while (true) {
      tcp::socket sock(io);
      beast::error_code ec;
      acceptor.accept(sock, ec);
      // Checked after accept, because the destructor wakes the loop with a connection of its own
      // that must not get a thread.
      if (stopping || ec) return;
      conns.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
    }
  }

  template <class PeerT>
  void run_peer(const std::shared_ptr<PeerT>& p) {
    {
      // Registered before the HTTP read, so the destructor can break a read that is still waiting.
      std::lock_guard lock(server.mutex_);
      fds.push_back(p->fd());
    }
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(p->ws.next_layer(), buf, req, ec);
    if (ec) return server.finish();
    p->target = std::string(req.target());
    if (int st = server.reject_status.load()) {
      http::response<http::string_body> res{static_cast<http::status>(st), 11};
      res.body() = "rejected";
      res.prepare_payload();
      http::write(p->ws.next_layer(), res, ec);
      // A rejected peer is published too, so a test can still look at its target.
      server.add_peer(p);
      return server.finish();
    }
    // The upgrade request was already taken off the stream above, so accept is given it instead of
    // reading one.
    p->ws.accept(req, ec);
    server.add_peer(p);
    if (!ec) server.handler_(*p);
    server.finish();
  }

  void serve(tcp::socket sock) {
    if (!tls) {
      run_peer(std::make_shared<Peer<tcp::socket>>(std::move(sock)));
      return;
    }
    auto p = std::make_shared<Peer<beast::ssl_stream<tcp::socket>>>(std::move(sock), *tls);
    beast::error_code ec;
    p->ws.next_layer().handshake(ssl::stream_base::server, ec);
    if (ec) {
      // Counted here only: no peer is added and finish is not called.
      ++server.tls_failures;
      return;
    }
    run_peer(p);
  }

  FakeWsServer& server;
  net::io_context io;
  std::unique_ptr<ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::vector<std::thread> conns;
  std::vector<int> fds;  // under the server's mutex
};

FakeWsServer::FakeWsServer(Handler handler, std::string cert_dir)
    : impl_(std::make_unique<Impl>(*this)), handler_(std::move(handler)) {
  Impl& s = *impl_;
  if (!cert_dir.empty()) {
    s.tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    s.tls->use_certificate_chain_file(cert_dir + "/cert.pem");
    s.tls->use_private_key_file(cert_dir + "/key.pem", ssl::context::pem);
  }
  s.acceptor.open(tcp::v4());
  s.acceptor.set_option(net::socket_base::reuse_address(true));
  s.acceptor.bind({net::ip::make_address("127.0.0.1"), 0});
  s.acceptor.listen();
  port_ = s.acceptor.local_endpoint().port();
  // Started last: the loop needs the listening acceptor, and its connections use the handler and
  // the mutex.
  s.thread = std::thread([&s] { s.accept_loop(); });
}

FakeWsServer::~FakeWsServer() {
  Impl& s = *impl_;
  s.stopping = true;
  ::shutdown(s.acceptor.native_handle(), SHUT_RDWR);
  {
    beast::error_code ec;
    tcp::socket wake(s.io);
    wake.connect({net::ip::make_address("127.0.0.1"), port_}, ec);
  }
  // Once this thread is gone conns no longer grows, so it can be walked below without a lock.
  s.thread.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : s.fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : s.conns) t.join();
}

void FakeWsServer::add_peer(std::shared_ptr<WsPeer> peer) {
  std::lock_guard lock(mutex_);
  peers_.push_back(std::move(peer));
  cv_.notify_all();
}

void FakeWsServer::finish() {
  std::lock_guard lock(mutex_);
  // A plain count in order of ending: wait_done(1) holds once two connections have finished,
  // whichever they were.
  ++done_;
  cv_.notify_all();
}

}  // namespace tessaran::testing
