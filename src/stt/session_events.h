// The session-events WebSocket: one client, its writer, reader and forwarder
// tasks, and `session-event` for every server message.
#pragma once

#include "support/app_handle.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::stt {

inline constexpr auto kSessionIdleInterval = std::chrono::milliseconds(30'000);
inline constexpr size_t kSessionOutgoingCapacity = 32;
inline constexpr size_t kSessionInboundCapacity = 64;

struct SessionEvent {
  std::string event_type;
  std::string session_id;
  std::string raw_json;
};

// Nothing for text that is not JSON; "unknown" and "" for a missing or non-text
// `event` or `sessionId`.
std::optional<SessionEvent> session_event_from_text(std::string text);

struct SessionEventsClient;

// The session-events connection of the program: at most one client, its writer,
// reader and forwarder tasks.
class SessionEvents {
 public:
  SessionEvents();
  ~SessionEvents();

  // Ends the client, if any.
  void reset();
  // Opens `url`, starts the three tasks and keeps the new client (ending an
  // earlier one). The error is "WebSocket connect failed: {}".
  std::optional<std::string> open(const std::string& url, std::shared_ptr<AppHandle> app,
                                  std::chrono::milliseconds idle = kSessionIdleInterval,
                                  const std::string& ca_file = {});
  // "Session events not connected" without a client; otherwise queues the
  // message (dropped when the queue is full or the writer gone) only when the set
  // of subscriptions changed.
  std::optional<std::string> subscribe(const std::string& session_id);
  std::optional<std::string> unsubscribe(const std::string& session_id);

 private:
  std::optional<std::string> change_subscription(const std::string& session_id, bool subscribe);

  std::mutex mutex_;
  std::unique_ptr<SessionEventsClient> client_;
};

}  // namespace tessaran::stt
