// The recognition worker ("asr-processor"): every poll it takes what the capture
// side put into the recording's recognition buffer and feeds the translation
// recogniser or the local live recogniser, emitting `stt-transcript`.
#pragma once

#include "audio/capture.h"
#include "audio/recognizer_seam.h"
#include "audio/transcript.h"
#include "support/app_handle.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tessaran::audio {

inline constexpr auto kAsrPollInterval = std::chrono::milliseconds(200);

struct AsrWorkerState {
  uint64_t iteration = 0;
  std::string last_final_text;
  EmittedText emitted;
};

// One poll's samples through the translation recogniser: at most one partial and
// one final per poll, none for a final equal to, inside or around the last one.
void translation_step(AppHandle& app, LiveRecognizer& recognizer, std::span<const float> samples,
                      AsrWorkerState& state);
// One poll's samples through the local live recogniser; a partial when asked for.
void local_step(AppHandle& app, LiveRecognizer& recognizer, std::span<const float> samples, bool with_events,
                AsrWorkerState& state);

struct AsrWorker {
  std::shared_ptr<AppHandle> app;
  SampleBuffer asr_buffer;
  std::shared_ptr<LiveRecognizer> recognizer;  // the translation one in translation mode; may be missing
  bool translation_mode = false;
  bool cloud_active = false;
  std::chrono::milliseconds poll_interval = kAsrPollInterval;
  std::function<bool()> still_recording;
};
// The thread body; ends at the first poll where `still_recording` is false.
void run_asr_processor(const AsrWorker& worker);

}  // namespace tessaran::audio
