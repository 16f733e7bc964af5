#include "net/websocket_beast.h"

#include "support/url.h"

namespace tessaran::ws {

using namespace detail;

namespace {

std::variant<Target, std::string> parse_target(std::string_view text) {
  auto parsed = url::parse(text);
  if (auto* e = std::get_if<std::string>(&parsed)) return "invalid URL: " + *e;
  const auto& u = std::get<url::Url>(parsed);
  if (u.scheme != "ws" && u.scheme != "wss") return "unsupported URL scheme: " + u.scheme;
  if (!u.host || u.host->empty()) return std::string("URL without a host");
  Target t;
  t.tls = u.scheme == "wss";
  t.host = *u.host;
  if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  t.host_name = t.host;
  t.port = std::to_string(u.port_or_default());
  t.host_header = u.port ? *u.host + ":" + t.port : *u.host;
  t.resource = u.path.empty() ? "/" : u.path;
  if (u.query) t.resource += "?" + *u.query;
  return t;
}

}  // namespace

std::variant<std::shared_ptr<Connection>, std::string> connect(std::string_view url, const Options& options) {
  auto parsed = parse_target(url);
  if (auto* e = std::get_if<std::string>(&parsed)) return *e;
  const Target t = std::get<Target>(parsed);
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  const auto close_bound = std::chrono::milliseconds(5'000);

  if (t.tls) return connect_tls(t, options, deadline, close_bound);

  auto c = std::make_shared<Conn<beast::tcp_stream>>();
  if (auto e = tcp_connect(*c, t, deadline)) return *e;
  if (auto e = upgrade(*c, t, close_bound)) return *e;
  return std::shared_ptr<Connection>(c);
}

}  // namespace tessaran::ws
