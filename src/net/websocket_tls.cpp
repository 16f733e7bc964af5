#include "net/websocket_beast.h"

#include "support/settings.h"

#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

namespace tessaran::ws::detail {

Outcome<std::shared_ptr<Connection>> connect_tls(const Target& t, const Options& options,
                                                 std::chrono::milliseconds close_bound) {
  // The context outlives the stream: the connection keeps it through a deleter.
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  // The configured CA file, as for HTTP, and the caller's own.
  for (const std::string& ca_file : {settings::get("ca_file", ""), options.ca_file}) {
    if (ca_file.empty()) continue;
    ctx->load_verify_file(ca_file, ec);
    if (ec) return fail("cannot load trust anchors: " + ec.message());
  }
  ctx->set_verify_mode(ssl::verify_peer);
  using Tls = beast::ssl_stream<beast::tcp_stream>;
  auto raw = new Conn<Tls>(*ctx);
  std::shared_ptr<Conn<Tls>> c(raw, [ctx](Conn<Tls>* p) { delete p; });
  auto& tls = c->stream().next_layer();
  tls.set_verify_callback(ssl::host_name_verification(t.host_name));
  error_code addr_ec;
  net::ip::make_address(t.host_name, addr_ec);
  if (addr_ec && !SSL_set_tlsext_host_name(tls.native_handle(), t.host_name.c_str()))
    return fail(std::string("cannot set the TLS server name"));
  // The connect timeout bounds the exchange with the server from here on: reading the
  // system's trust store above is local work that takes long in a checked build.
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  if (auto e = tcp_connect(*c, t, deadline)) return fail(*e);
  ec = await(c->strand(), [&](auto handler) {
    beast::get_lowest_layer(c->stream()).expires_at(deadline);
    tls.async_handshake(ssl::stream_base::client, handler);
  });
  if (ec) return fail("TLS handshake failed: " + describe(ec));
  beast::get_lowest_layer(c->stream()).expires_at(deadline);
  if (auto e = upgrade(*c, t, close_bound)) return fail(*e);
  return std::shared_ptr<Connection>(c);
}

}  // namespace tessaran::ws::detail
