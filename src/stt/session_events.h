// The process-wide session-events WebSocket: one client in a slot, its writer,
// reader and forwarder tasks, and `session-event` for every server message.
#pragma once

#include "support/app_handle.h"

#include <chrono>
#include <memory>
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

// Ends the client in the slot, if any, and empties the slot.
void reset_session_events_slot();

// Opens `url`, starts the three tasks and stores the new client. The error is
// "WebSocket connect failed: {}".
std::optional<std::string> open_session_events(const std::string& url, std::shared_ptr<AppHandle> app,
                                               std::chrono::milliseconds idle = kSessionIdleInterval,
                                               const std::string& ca_file = {});

// "Session events not connected" with an empty slot; otherwise queues the
// message (dropped when the queue is full or the writer gone) only when the set
// of subscriptions changed.
std::optional<std::string> subscribe_session(const std::string& session_id);
std::optional<std::string> unsubscribe_session(const std::string& session_id);

}  // namespace tessaran::stt
