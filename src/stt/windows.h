// The recognisers' windows: 96,000 samples (6 s) every 83,200 (5.2 s), for live
// recognition, the stop's tail and batch transcription alike, and the merge of the
// texts of overlapping windows.
#pragma once

#include "audio/recognizer_seam.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::stt {

inline constexpr size_t kWindowSamples = 96'000;   // 6.0 s
inline constexpr size_t kHopSamples = 83'200;      // 5.2 s dropped after each window
inline constexpr size_t kOverlapSamples = 12'800;  // 0.8 s decoded twice
inline constexpr size_t kMergeLimit = 12;          // characters
// A window's text counts from this many bytes on, once trimmed.
inline constexpr size_t kMinWindowTextBytes = 2;
// The stop decodes what is left of the live buffer above this many samples (0.1 s)...
inline constexpr size_t kMinTailSamples = 1'600;
// ...when its RMS reaches this level.
inline constexpr float kTailSilenceRms = 0.001f;

// The first text followed by the second, their longest overlap (up to 12
// characters) written once.
std::string merge_overlapping_text(std::string_view first, std::string_view second);
// Adds a window's text to a transcript: the text itself when the transcript is empty.
void merge_into(std::string& transcript, std::string_view window_text);

// The live part of a recogniser: the samples not yet decoded as the start of a
// window, and the transcript of the windows so far.
class LiveWindows {
 public:
  // One window's text (already trimmed), or nothing when the window is dropped.
  using Decode = std::function<std::optional<audio::WindowText>(std::span<const float> window)>;

  // Appends the samples and decodes every complete window; a window whose text
  // has fewer than 2 bytes adds nothing. What the call gave, when a window did.
  std::optional<audio::LiveText> accept(std::span<const float> samples, const Decode& decode);
  // The stop's tail: the samples left when there are more than 1,600 of them and
  // `usable` holds and they are not silent. The live state is emptied in every case.
  std::optional<std::vector<float>> take_tail(bool usable);
  void reset();

  size_t pending() const { return buffer_.size(); }
  const std::string& transcript() const { return transcript_; }

 private:
  std::vector<float> buffer_;
  std::string transcript_;
  uint64_t resets_ = 0;
};

// Batch windows over n samples: window k starts at k * hop; the rest from
// tail_start is decoded when it holds more than 1,600 samples.
struct BatchWindows {
  size_t count = 0;
  size_t tail_start = 0;
  bool decode_tail = false;
  static BatchWindows of(size_t n);
};
// Progress after the window starting at `start`: min(100, (start + hop) / n * 100).
double batch_progress(size_t start, size_t n);
// Milliseconds at a sample position, cut to an integer.
uint64_t sample_ms(size_t sample);

}  // namespace tessaran::stt
