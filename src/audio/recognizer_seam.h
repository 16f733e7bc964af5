// Seam to the on-device speech module (src/stt). The speech module's two recognisers
// (local and translation) implement LiveRecognizer; the program hands them to the
// recording when it creates its state, tests hand it fakes. Every call takes the
// recogniser's own lock for its whole length, the sink's run included, so decodes of
// one recogniser never overlap (the speech commands share the lock) and the events
// of a poll never come after those of the stop's tail.
//
//   start_recording      reset_live()
//   recognition worker   accept_live_samples()
//   stop_recording       flush()
#pragma once

#include "audio/outcome.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaran::audio {

// The clean text of a window or of the stop's tail, and the language its tags
// name (translation recogniser only).
struct WindowText {
  std::string text;
  std::optional<std::string> language;
};

// What one call of accept_live_samples gave, for the length of the sink's run.
struct LiveText {
  // The whole live transcript, windows merged at their overlap. It only grows at its
  // end until the live state is emptied, which raises `resets`.
  std::string_view transcript;
  uint64_t resets = 0;
  WindowText newest;  // the newest window of the call that gave text
};

class LiveRecognizer {
 public:
  using LiveSink = std::function<void(const LiveText&)>;
  using TailSink = std::function<void(const WindowText&)>;

  virtual ~LiveRecognizer() = default;
  // Empties the live buffer and transcript.
  virtual void reset_live() = 0;
  // Buffers the samples (a recogniser that is not loaded discards them) and decodes
  // every complete window; `on_text` runs once when a window of this call gave text.
  virtual void accept_live_samples(std::span<const float> samples, const LiveSink& on_text) = 0;
  // The stop: the samples left in the live buffer decoded when they hold sound,
  // then the live state reset; `on_text` runs when the tail gave text.
  virtual void flush(const TailSink& on_text) = 0;
};

// Either may be missing: a recording then runs without that recognition.
struct LiveRecognizers {
  std::shared_ptr<LiveRecognizer> local;
  std::shared_ptr<LiveRecognizer> translation;
};

}  // namespace tessaran::audio
