/*
 * Splits a ws or wss URL into a Target and opens the connection it names. A wss target goes to
 * connect_tls(), which sets its own deadline; a ws target is resolved, connected and upgraded here
 * under one deadline.
 */
#include "net/websocket_beast.h"

#include "support/url.h"

namespace tessaran::ws {

using namespace detail;

namespace {

Outcome<Target> parse_target(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail("invalid URL: " + parsed.error());
  const auto& u = parsed.value();
  if (u.scheme != "ws" && u.scheme != "wss") return fail("unsupported URL scheme: " + u.scheme);
  if (!u.host || u.host->empty()) return fail(std::string("URL without a host"));
  Target t;
  t.tls = u.scheme == "wss";
  t.host = *u.host;
  // The resolver takes an IPv6 literal without its brackets, so [::1] becomes ::1; the Host header
  // is built from u.host and keeps them.
  if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  t.host_name = t.host;
  t.port = std::to_string(u.port_or_default());
  // The port appears only when the URL carries one: example.org:8080 against plain example.org.
  t.host_header = u.port ? *u.host + ":" + t.port : *u.host;
  t.resource = u.path.empty() ? "/" : u.path;
  if (u.query) t.resource += "?" + *u.query;
  return t;
}

}  // namespace

Outcome<std::shared_ptr<Connection>> connect(std::string_view url, const Options& options) {
  auto parsed = parse_target(url);
  if (!parsed) return fail(parsed.error());
  const Target t = parsed.value();
  const auto close_bound = std::chrono::milliseconds(5'000);

  if (t.tls) return connect_tls(t, options, close_bound);

  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  auto c = std::make_shared<Conn<beast::tcp_stream>>();
  if (auto e = tcp_connect(*c, t, deadline)) return fail(*e);
  if (auto e = upgrade(*c, t, close_bound)) return fail(*e);
  return std::shared_ptr<Connection>(c);
}

}  // namespace tessaran::ws
