// Seam to the cloud speech stream (src/stt/cloud_stream.*). The program hands the
// cloud module's connect function to the recording when it creates its state;
// without one a cloud-mode start falls back to on-device recognition. The contract
// of the function:
//   connect(ws_base, session_id, id_token, events) -> CloudStreamParts or an error text
//   - sends CloudEvent Connected into `events` once the stream is open; its receive task
//     keeps a copy of `events` and sends Disconnected when the stream ends;
//   - audio_tx carries frames: 4-byte big-endian sequence number, then 16-bit LE samples;
//   - one CloudStop on stop_tx, or stop_tx and audio_tx both dropped, ends the stream;
//   - the error text never contains the token (start_recording scrubs it all the same).
#pragma once

#include "audio/outcome.h"
#include "support/channel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::audio {

struct CloudEvent {
  enum class Kind { Connected, Partial, Final, QuotaWarning, QuotaExhausted, Error, Disconnected };
  Kind kind = Kind::Connected;
  std::string text;                // Partial, Final: transcript; Error: message
  double remaining_seconds = 0.0;  // QuotaWarning
};

struct CloudStop {};
using AudioFrame = std::vector<uint8_t>;

inline constexpr size_t kCloudEventsCapacity = 64;
inline constexpr size_t kAudioFramesCapacity = 100;

struct CloudStreamParts {
  std::shared_ptr<std::atomic<uint32_t>> seq;
  Sender<AudioFrame> audio_tx;
  Sender<CloudStop> stop_tx;
};

using ConnectCloudStream = std::function<Outcome<CloudStreamParts>(
    const std::string& ws_base, const std::string& session_id, const std::string& id_token, Sender<CloudEvent> events)>;

// How long a recording waits for the stream to open before it falls back to
// on-device recognition (RecordingBounds).
inline constexpr std::chrono::milliseconds kCloudConnectTimeout{10'000};

// The running recording's hold on the stream.
struct CloudStreamControl {
  std::shared_ptr<std::atomic<uint32_t>> seq;
  std::optional<Sender<AudioFrame>> audio_tx;
  std::optional<Sender<CloudStop>> stop_tx;

  // Offers the stop signal once, then drops both senders.
  void stop();
};

}  // namespace tessaran::audio
