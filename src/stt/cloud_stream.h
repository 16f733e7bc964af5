// The cloud speech stream: connect_cloud_stream opens /ws/stream/{sessionId},
// sends the start message, and runs a sender (audio frames, keep-alive, stop)
// and a receiver (server messages as CloudEvents) on the one connection.
#pragma once

#include "audio/cloud_seam.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::stt {

inline constexpr auto kCloudKeepAliveInterval = std::chrono::milliseconds(30'000);

struct CloudStreamOptions {
  std::chrono::milliseconds keep_alive = kCloudKeepAliveInterval;
  std::string ca_file;  // extra trust anchors (tests)
};

// The start message, compact with sorted keys.
std::string cloud_start_message();

// The event of one server text message; `done` is set for "done" (which gives
// Disconnected). Nothing for messages that are ignored.
std::optional<audio::CloudEvent> cloud_event_from_text(std::string_view text, bool& done);

audio::Outcome<audio::CloudStreamParts> connect_cloud_stream(const std::string& ws_base, const std::string& session_id,
                                                             const std::string& id_token,
                                                             Sender<audio::CloudEvent> events,
                                                             const CloudStreamOptions& options = {});

// connect_cloud_stream with its default options, as the recording's seam takes it.
audio::ConnectCloudStream cloud_stream_connector();

}  // namespace tessaran::stt
