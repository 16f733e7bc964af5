// Batch transcription of a cached recording, in the live recognition's windows.
#pragma once

#include "state.h"
#include "stt/windows.h"
#include "support/app_handle.h"
#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaran::stt {

inline constexpr const char* kBatchTarget = "tessaran_desktop_lib::commands::stt_commands";

// A WAV file's samples (RIFF, WAVE_FORMAT_EXTENSIBLE or RF64; integer PCM of 8 to
// 32 bits or 32- or 64-bit float, as libsndfile reads them) as 16 kHz mono
// (channels averaged, linear interpolation), read as they are asked for: the
// memory of a window, not of the recording.
class WavSamples16k {
 public:
  // "WAVファイルの読み込みに失敗: {}" for what is not a WAV file this reads.
  // The bytes must outlive the samples.
  static Outcome<WavSamples16k> from(std::span<const uint8_t> bytes);
  static Outcome<WavSamples16k> open(const std::filesystem::path& file);

  size_t size() const { return size_; }
  // Samples [start, start + count), cut at the end; `start` never goes back from
  // one call to the next. Valid until the next call. Samples the file no longer
  // holds (it became shorter meanwhile) are silence, and failure() says so.
  std::span<const float> window(size_t start, size_t count);
  // Why samples handed out were not the file's, with the prefix; nothing while they were.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  struct Source;
  static Outcome<WavSamples16k> opened(std::shared_ptr<Source> source);
  void decode_mono(size_t from, size_t count, float* out);
  void produce(size_t until);

  std::shared_ptr<Source> source_;
  size_t channels_ = 1;
  size_t next_frame_ = 0;  // where the file is read next
  double ratio_ = 0;  // 16000 / rate; 0 at 16 kHz
  size_t in_ = 0, size_ = 0;
  std::vector<float> out_;  // samples [out_start_, produced_)
  size_t out_start_ = 0, produced_ = 0;
  std::vector<float> input_, frames_;
  std::optional<std::string> failure_;
};

// A session's cached recording as 16 kHz mono, read window by window from the
// file: what the batch commands hold is a window, never the recording.
class CachedRecording {
 public:
  // Nothing, or the command's error text (no cache, unreadable, not a WAV, empty).
  std::optional<std::string> open(const AudioCache& cache, const std::string& session_id);
  size_t size() const { return samples_ ? samples_->size() : 0; }
  // As WavSamples16k::window.
  std::span<const float> window(size_t start, size_t count);
  // As WavSamples16k::failure.
  std::optional<std::string> failure() const { return samples_ ? samples_->failure() : std::nullopt; }

 private:
  std::optional<WavSamples16k> samples_;
};

// All of them at once, or the error text.
Outcome<std::vector<float>> read_cached_wav(std::span<const uint8_t> bytes);

struct TranscriptSegment {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;
  std::optional<std::string> detected_lang;
};
nlohmann::ordered_json to_json(const TranscriptSegment& s);

// The merged transcript, or an error text; the state's local recogniser.
Outcome<std::string> batch_transcribe(const AppState& state, AppHandle& app, const std::string& session_id);
// Timed segments with their language, or an error text; the state's translation recogniser.
Outcome<std::vector<TranscriptSegment>> batch_transcribe_translate(const AppState& state, AppHandle& app,
                                                                   const std::string& session_id);

}  // namespace tessaran::stt
