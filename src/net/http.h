// The one HTTP client of the program (libcurl): one transfer per handle at a
// time, connections kept open for the next request, headers in the given order,
// TLS verified, http and https only.
#pragma once

#include "support/outcome.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaran::http {

struct Header {
  std::string name;
  std::string value;
};

enum class Redirects {
  None,            // a 3xx is the answer
  // 301, 302, 303, 307 and 308, up to max_redirects: each hop's address is checked
  // by the transfer rule (https, or http to a loopback host; never from https back
  // to http) before anything goes to it, and Authorization goes to no other origin.
  Follow,
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order
  // JSON text, form text or bytes; empty = no body (POST, PUT and PATCH still
  // send Content-Length: 0). Name the type in a Content-Type header.
  std::string body;
  // A bound on the whole exchange, body included, where the caller names one.
  std::optional<std::chrono::milliseconds> timeout;
  std::chrono::milliseconds connect_timeout{10'000};
  // Abort when no byte moved for this long once connected (always on, at
  // least a second).
  std::chrono::seconds stall_limit{30};
  Redirects redirects = Redirects::None;
  int max_redirects = 10;
  // Asked during the transfer, also while no byte arrives; true stops it (the
  // result is then an Error with aborted set).
  std::function<bool()> cancelled;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer
  std::string body;             // empty for streamed requests
  std::string effective_url;
  // Case-insensitive lookup of the first header with this name.
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  // curl's description, scrubbed of the URL's query; "redirect from https to
  // http refused" when a redirect would leave TLS, "redirect to <origin> refused:
  // ..." when it leads elsewhere outside the transfer rule.
  std::string message;
  bool timed_out = false;
  bool aborted = false;  // a callback asked to stop
  // The status of the answer when its head had arrived (the body then broke,
  // stalled or was refused by the receiver); 0 when no head arrived.
  long status = 0;
};

using Result = Outcome<Response, Error>;

// Sends the request and reads the whole answer.
Result send(const Request& request);

// Sends the request and hands the body over piece by piece. `on_head` sees the
// status and headers as soon as the head is complete, before the first piece;
// either callback returns false to stop the transfer (the result is then an
// Error with aborted set).
Result stream(const Request& request, const std::function<bool(const Response& head)>& on_head,
              const std::function<bool(std::string_view piece)>& on_data);

// A request sent at once and answered later, perhaps on another thread: start()
// connects and writes what the socket takes without waiting for the server;
// finish() reads the answer as stream() does, with the same callbacks and result.
class Started {
 public:
  struct State;
  explicit Started(std::unique_ptr<State> state);
  Started(Started&&) noexcept;
  Started& operator=(Started&&) noexcept;
  ~Started();
  Result finish();  // once

 private:
  std::unique_ptr<State> state_;
};
Started start(Request request, std::function<bool(const Response& head)> on_head,
              std::function<bool(std::string_view piece)> on_data);

// The standard reason phrase ("Not Found"), or "" for an unknown code.
std::string_view reason_phrase(long status);

// "404 Not Found" (the code alone for an unknown code), for error texts.
std::string status_text(long status);

// application/x-www-form-urlencoded body from pairs, each value percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

namespace testing {
// Caps the stall limit of every answer whose head has arrived, from now on, so
// that tests of stalled bodies need not wait out the real limits; nothing lifts
// the cap.
void cap_stall_limit(std::optional<std::chrono::milliseconds> limit);
}  // namespace testing

}  // namespace tessaran::http
