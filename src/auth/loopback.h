// The one-shot HTTP listener on 127.0.0.1 that a sign-in's browser redirect
// comes back to, and the blocking wait for its first request line.
#pragma once

#include "auth/firebase.h"
#include "platform/loopback_socket.h"
#include "support/outcome.h"
#include "support/url.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaran::auth {

struct Listener {
  loopback::Socket socket;  // bound to 127.0.0.1, close-on-exec, backlog 128
  uint16_t port = 0;
};

// "Failed to bind loopback: " + description on failure.
Outcome<Listener> bind_loopback_listener();

struct WaitSettings {
  std::chrono::milliseconds limit;
  std::string timeout_text;
  std::string accept_failure_prefix;
};

inline const WaitSettings kGoogleWait{std::chrono::seconds(60), "Login timed out after 60 seconds",
                                      "Failed to accept connection: "};
inline const WaitSettings kAppleWait{std::chrono::seconds(60), "Apple Sign-In timed out", "Accept failed: "};
inline const WaitSettings kLineWait{std::chrono::seconds(120), "LINE login timed out after 120 seconds",
                                    "Failed to accept connection: "};

struct Callback {
  loopback::Socket connection;
  url::Url url;
  std::vector<std::pair<std::string, std::string>> query;  // form-decoded, in order
  // The first value of `key` (exact match).
  std::optional<std::string> param(std::string_view key) const;
  // One write of the whole reply; a failure is ignored.
  void reply(std::string_view bytes) const;
};

// Accepts the first connection within the limit and reads its request line
// (at most 8 KiB, within the time left, at most 10 s).
Outcome<Callback> read_callback_url(const Listener& listener, const WaitSettings& settings);

// application/x-www-form-urlencoded pairs ("+" is a space, escapes decoded).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

// A flow's wait: its own settings, then `handle` on the callback. The listener
// is closed when it returns.
AuthResult<std::string> wait_for_callback(Listener listener, const WaitSettings& settings,
                                          const std::function<AuthResult<std::string>(const Callback&)>& handle);

// Runs a wait on the blocking pool and waits for its result ("Join error: " +
// description when the task fails).
AuthResult<std::string> run_wait(std::function<AuthResult<std::string>()> wait);

// The browser's answer after a sign-in: "200 OK" with a Japanese HTML page titled
// "ログイン成功", `style` in its head and `body`, closing itself 2000 ms after it
// has loaded.
std::string success_reply(std::string_view style, std::string_view body);

// Escapes &, <, >, " and ' for a page.
std::string html_escape(std::string_view text);

}  // namespace tessaran::auth
