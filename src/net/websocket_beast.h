// The Beast side of the WebSocket client, shared by its two halves, which compile
// side by side: the plain connection and the URL (websocket.cpp), and the TLS
// connection (websocket_tls.cpp). Included by those two files only.
#pragma once

#include "net/websocket.h"

#include "support/runtime.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include <future>
#include <mutex>

namespace tessaran::ws::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

struct Target {
  bool tls = false;
  std::string host;       // for resolving (IPv6 without brackets)
  std::string host_name;  // for SNI and verification
  std::string host_header;
  std::string port;
  std::string resource;
};

// Words a deadline that expires in the stream the same way tcp_connect() words one that expires
// while resolving.
inline std::string describe(const error_code& ec) {
  if (ec == beast::error::timeout) return "connection timed out";
  return ec.message();
}

// Runs one asynchronous operation on the strand and waits for its completion.
template <class Strand, class Start>
error_code await(Strand& strand, Start&& start) {
  // The promise, and what `start` captures by reference, live in frames that stay blocked in get()
  // until the handler runs. So `start` must see to it that its handler is called, also when there
  // is nothing to do.
  std::promise<error_code> done;
  auto result = done.get_future();
  net::dispatch(strand, [&] { start([&done](error_code ec, auto&&...) { done.set_value(ec); }); });
  return result.get();
}

// Callers block in await() while the stream works on strand_. Sends, pings and close() share
// write_mutex_ and reads have read_mutex_, so one read can wait while one write runs.
template <class Next>
class Conn final : public Connection {
 public:
  // The arguments after the strand go to the constructor of Next: none for a plain TCP stream, the
  // TLS context for a TLS one.
  template <class... A>
  explicit Conn(A&&... args) : strand_(net::make_strand(rt::io())), ws_(strand_, std::forward<A>(args)...) {}

  websocket::stream<Next>& stream() { return ws_; }
  net::strand<net::io_context::executor_type>& strand() { return strand_; }

  std::optional<std::string> send_text(std::string_view text) override { return write(text, false); }
  std::optional<std::string> send_binary(std::string_view bytes) override { return write(bytes, true); }

  std::optional<std::string> ping() override {
    std::lock_guard lock(write_mutex_);
    if (closed_) return std::string("connection closed");
    auto ec = await(strand_, [&](auto handler) { ws_.async_ping({}, handler); });
    if (ec) return describe(ec);
    return std::nullopt;
  }

  // Takes the writers' mutex, so it waits for a send in progress and cannot overlap one.
  void close() override {
    std::lock_guard lock(write_mutex_);
    if (closed_) return;
    // Stays set even if the handshake fails: later sends and pings return "connection closed" and
    // a second close() does nothing.
    closed_ = true;
    auto ec = await(strand_, [&](auto handler) {
      // A stream that is no longer open has no handshake left to do; the handler is called
      // directly, or await() would never return.
      if (!ws_.is_open()) return handler(error_code{});
      ws_.async_close(websocket::close_code::normal, handler);
    });
    if (ec) {
      // No orderly close: shut the socket so the reader ends too.
      await(strand_, [&](auto handler) {
        error_code ignored;
        // A read still pending then completes with operation_aborted, which read() reports as
        // Closed{false}.
        beast::get_lowest_layer(ws_).socket().close(ignored);
        handler(error_code{});
      });
    }
  }

  ReadResult read() override {
    std::lock_guard lock(read_mutex_);
    // The buffer is reused between messages; without this the next message would be appended to
    // the last one.
    buffer_.clear();
    auto ec = await(strand_, [&](auto handler) { ws_.async_read(buffer_, handler); });
    if (!ec) return Message{!ws_.got_text(), beast::buffers_to_string(buffer_.data())};
    if (ec == websocket::error::closed) return Closed{true};
    // An end without a close frame is no Error: the peer ended TCP, the peer ended TLS without its
    // closing alert, or the socket was closed on this side.
    if (ec == net::error::eof || ec == ssl::error::stream_truncated || ec == net::error::operation_aborted)
      return Closed{false};
    return Error{describe(ec)};
  }

 private:
  std::optional<std::string> write(std::string_view data, bool binary) {
    std::lock_guard lock(write_mutex_);
    if (closed_) return std::string("connection closed");
    auto ec = await(strand_, [&](auto handler) {
      // The text or binary choice is state of the stream, read when the write starts, so it is set
      // under the same lock just before it.
      ws_.binary(binary);
      ws_.async_write(net::buffer(data.data(), data.size()), handler);
    });
    if (ec) return describe(ec);
    return std::nullopt;
  }

  // Declared before ws_, which is constructed from it: members are initialised in this order.
  net::strand<net::io_context::executor_type> strand_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  std::mutex write_mutex_;  // one writer at a time
  std::mutex read_mutex_;   // one reader at a time
  // Guarded by write_mutex_ and set by close() alone, so a close frame from the peer leaves it
  // false.
  bool closed_ = false;
};

// Resolves, then connects, both under `deadline`. The deadline stays armed on the socket layer
// afterwards and so also bounds the upgrade, which lifts it.
template <class ConnT>
std::optional<std::string> tcp_connect(ConnT& c, const Target& t, std::chrono::steady_clock::time_point deadline) {
  // Owned by the handlers, so they die on the strand after the last completion.
  auto resolver = std::make_shared<tcp::resolver>(c.strand());
  auto timer = std::make_shared<net::steady_timer>(c.strand());
  tcp::resolver::results_type endpoints;
  auto ec = await(c.strand(), [&](auto handler) {
    timer->expires_at(deadline);
    // The timer is what bounds resolving. When the answer comes first, the wait ends with an error
    // and the resolver is left alone.
    timer->async_wait([resolver](error_code e) {
      if (!e) resolver->cancel();
    });
    resolver->async_resolve(t.host, t.port,
                            [&endpoints, resolver, timer, handler](error_code e, tcp::resolver::results_type r) mutable {
                              timer->cancel();
                              // Stored before the handler wakes the caller, whose frame holds
                              // `endpoints` and who reads it next.
                              endpoints = std::move(r);
                              handler(e);
                            });
  });
  if (ec == net::error::operation_aborted) return std::string("connection timed out");
  if (ec) return fmt::format("cannot resolve {}: {}", t.host, ec.message());
  auto& layer = beast::get_lowest_layer(c.stream());
  ec = await(c.strand(), [&](auto handler) {
    // One deadline covers the attempts at all the endpoints together, not each address anew.
    layer.expires_at(deadline);
    layer.async_connect(endpoints, handler);
  });
  if (ec) return describe(ec);
  return std::nullopt;
}

// Needs a connected stream with its deadline still armed. On success it swaps that deadline for
// the WebSocket layer's own timeouts.
template <class ConnT>
std::optional<std::string> upgrade(ConnT& c, const Target& t, std::chrono::milliseconds handshake_bound) {
  websocket::response_type response;
  auto ec = await(c.strand(), [&](auto handler) { c.stream().async_handshake(response, t.host_header, t.resource, handler); });
  // The server answered with something other than the upgrade, so `response` holds its status, as
  // in "handshake rejected: HTTP 403 Forbidden".
  if (ec == websocket::error::upgrade_declined)
    return fmt::format("handshake rejected: HTTP {} {}", response.result_int(), std::string(response.reason()));
  if (ec) return describe(ec);
  auto& layer = beast::get_lowest_layer(c.stream());
  // Left armed, the connect deadline would cut an established connection when it passed. This is
  // not waited for: the awaited step below runs later on the same strand, so it is done before
  // upgrade() returns.
  net::dispatch(c.strand(), [&layer] { layer.expires_never(); });
  websocket::stream_base::timeout opt{};
  opt.handshake_timeout = handshake_bound;  // also bounds the close handshake
  // A quiet connection is not timed out and no pings are sent by themselves; a caller who wants
  // them uses ping().
  opt.idle_timeout = websocket::stream_base::none();
  opt.keep_alive_pings = false;
  await(c.strand(), [&](auto handler) {
    c.stream().set_option(opt);
    handler(error_code{});
  });
  return std::nullopt;
}

// The TLS half of connect(): `t` names a wss URL.
Outcome<std::shared_ptr<Connection>> connect_tls(const Target& t, const Options& options,
                                                 std::chrono::milliseconds close_bound);

}  // namespace tessaran::ws::detail
