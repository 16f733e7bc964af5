/*
 * Receives the browser's redirect at the end of a sign-in. A flow binds a listener, sends its port
 * out in an address, and then waits: wait_for_callback has read_callback_url accept one connection
 * and parse its request line, passes the result to the flow's handler, and closes both sockets.
 * run_wait moves that blocking work to the pool while its caller waits for the result. Each wait
 * uses up its listener, so a new attempt has to bind again.
 */
#include "auth/loopback.h"

#include "support/runtime.h"
#include "support/utf8.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

namespace tessaran::auth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLineLimit = 8 * 1024;
constexpr auto kLineDeadline = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(100);

// Escapes decoded, the bytes then read as UTF-8 with U+FFFD for what is not (as
// the browser's URLSearchParams reads them): a value goes on into JSON bodies.
std::string form_decode(std::string_view s) { return utf8::lossy(url::percent_decode(s, /*plus_is_space=*/true)); }

// The first line of the request (see loopback::read_line); bytes that are not
// UTF-8 leave nothing readable.
std::string read_first_line(const loopback::Socket& connection, Clock::time_point deadline) {
  std::string line = loopback::read_line(connection, kLineLimit, deadline);
  // An emptied line has no pieces, so read_callback_url reports it as an invalid redirect request.
  if (!utf8::valid(line)) line.clear();
  return line;
}

}  // namespace

Outcome<Listener> bind_loopback_listener() {
  auto listening = loopback::listen();
  if (!listening) return fail("Failed to bind loopback: " + listening.error());
  return Listener{std::move(listening.value().socket), listening.value().port};
}

std::optional<std::string> Callback::param(std::string_view key) const {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return std::nullopt;
}

void Callback::reply(std::string_view bytes) const { loopback::send_once(connection, bytes); }

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // Starting at the size is allowed and ends the loop one step later. In "a=1&b" the first pair
  // ends at 3; the next starts at 4, ends at 5 and gives "b" with an empty value; start is then 6
  // and the loop stops.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) out.emplace_back(form_decode(pair), "");
      else out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

Outcome<Callback> read_callback_url(const Listener& listener, const WaitSettings& settings) {
  const auto start = Clock::now();
  std::optional<loopback::Socket> connection;
  while (!connection) {
    if (Clock::now() - start > settings.limit) return fail(settings.timeout_text);
    auto waiting = loopback::accept_waiting(listener.socket);
    if (!waiting) {
      if (waiting.error().nonblocking_failed) return fail("set nonblocking failed");
      return fail(settings.accept_failure_prefix + waiting.error().description);
    }
    connection = waiting.take();
    // Nobody has connected yet. Polling in short steps lets the loop notice the time limit, which
    // it can overrun by about one step.
    if (!connection) std::this_thread::sleep_for(kPollStep);
  }
  Callback cb{std::move(*connection), {}, {}};
  // The accepted connection is blocking; the read has a deadline of its own.
  const auto remaining = settings.limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // With a limit of 60 s, a connection after 5 s gets 10 s for its line and one after 55 s gets
  // the remaining 5 s. One in the last moment still gets 100 ms, even if nothing remains.
  const auto bound = std::clamp<std::chrono::milliseconds>(remaining, kPollStep, kLineDeadline);
  const std::string line = read_first_line(cb.connection, Clock::now() + bound);

  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t b = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > b) pieces.emplace_back(line.data() + b, i - b);
  }
  if (pieces.size() < 2) return fail("Invalid redirect request");
  // The second piece is the request target, as in "GET /?code=x HTTP/1.1". It has no scheme or
  // host, so a fixed one is put in front for the parser.
  auto parsed = url::parse("http://127.0.0.1" + std::string(pieces[1]));
  if (!parsed) return fail("Failed to parse URL: " + parsed.error());
  cb.url = parsed.take();
  if (cb.url.query) cb.query = parse_form(*cb.url.query);
  return cb;
}

std::string success_reply(std::string_view style, std::string_view body) {
  // The header gives no Content-Length, so the page ends when the connection closes, which
  // wait_for_callback does after the handler.
  std::string page =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n<title>ログイン成功</title>\n<style>\n";
  page += style;
  page += "</style>\n</head>\n<body>\n";
  page += body;
  page +=
      "<script>window.addEventListener(\"load\", function () { setTimeout(function () { window.close(); }, 2000); "
      "});</script>\n</body>\n</html>\n";
  return page;
}

AuthResult<std::string> wait_for_callback(Listener listener, const WaitSettings& settings,
                                          const std::function<AuthResult<std::string>(const Callback&)>& handle) {
  auto got = read_callback_url(listener, settings);
  if (!got) return fail(AuthError{got.error()});
  auto& cb = got.value();
  auto result = handle(cb);
  cb.connection.close();
  listener.socket.close();
  return result;
}

AuthResult<std::string> run_wait(std::function<AuthResult<std::string>()> wait) {
  // A promise cannot be copied, so the task shares it through a pointer. It is fulfilled on every
  // path before an exception is rethrown; otherwise the get below would not receive the "Join
  // error" text.
  auto promise = std::make_shared<std::promise<AuthResult<std::string>>>();
  auto future = promise->get_future();
  rt::spawn_blocking([promise, wait = std::move(wait)] {
    try {
      promise->set_value(wait());
    } catch (const std::exception& e) {
      promise->set_value(fail(AuthError{std::string("Join error: ") + e.what()}));
      throw;
    } catch (...) {
      promise->set_value(fail(AuthError{"Join error: task failed"}));
      throw;
    }
  });
  return future.get();
}

std::string html_escape(std::string_view text) {
  static constexpr std::pair<char, std::string_view> kEntities[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};
  std::string out;
  out.reserve(text.size());
  // A single pass over the input never escapes its own output: "<&" becomes "&lt;&amp;", with the
  // '&' of "&lt;" left alone.
  for (char c : text) {
    const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities), [c](const auto& e) { return e.first == c; });
    if (entity != std::end(kEntities)) out += entity->second;
    else out += c;
  }
  return out;
}

}  // namespace tessaran::auth
