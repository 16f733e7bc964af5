// The recognition worker ("asr-processor"): every 200 ms it takes what the capture
// side put into the recording's recognition buffer and feeds the translation
// recogniser or the local live recogniser, emitting `stt-transcript`.
#pragma once

#include "audio/capture.h"
#include "audio/recognizer_seam.h"
#include "support/app_handle.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaran::audio {

inline constexpr auto kAsrPollInterval = std::chrono::milliseconds(200);

struct AsrWorkerState {
  uint64_t iteration = 0;
  std::string last_final_text;
};

// One poll's samples through the translation recogniser: windows of 96,000 every
// 83,200 samples; at most one partial and one final per poll.
void translation_step(AppHandle& app, const LiveRecognizers& recognizers, const std::vector<float>& samples,
                      AsrWorkerState& state);
// One poll's samples through the local live recogniser; a partial when asked for.
void local_step(AppHandle& app, const LiveRecognizers& recognizers, const std::vector<float>& samples,
                bool with_events, const AsrWorkerState& state);
// The thread body; ends at the first poll where `still_recording` is false.
void run_asr_processor(std::shared_ptr<AppHandle> app, SampleBuffer asr_buffer, bool translation_mode,
                       bool cloud_active, std::function<bool()> still_recording);

}  // namespace tessaran::audio
