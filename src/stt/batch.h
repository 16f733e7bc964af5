// Batch transcription of a cached recording, in the live recognition's windows.
#pragma once

#include "platform/mapped_file.h"
#include "state.h"
#include "stt/windows.h"
#include "support/app_handle.h"
#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaran::stt {

inline constexpr const char* kBatchTarget = "tessaran_desktop_lib::commands::stt_commands";

struct WavFormat {
  bool is_float = false;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;  // container bits per sample
  uint16_t block_align = 0;
};

// The sample data of a WAV file's bytes.
struct WavData {
  WavFormat fmt;
  const uint8_t* data = nullptr;
  size_t count = 0;  // values, all channels, that the bytes hold
};

// A cached WAV's samples as 16 kHz mono (channels averaged, linear interpolation),
// converted from its bytes as they are asked for: the memory of a window, not of
// the recording. The bytes must outlive it.
class WavSamples16k {
 public:
  // "WAVファイルの読み込みに失敗: {}" for bytes that are not a WAV file this reads.
  static Outcome<WavSamples16k> from(std::span<const uint8_t> bytes);
  size_t size() const { return size_; }
  // Samples [start, start + count), cut at the end; `start` never goes back from
  // one call to the next. Valid until the next call.
  std::span<const float> window(size_t start, size_t count);
  // The bytes before this are not read again.
  const uint8_t* read_upto() const;

 private:
  void decode_mono(size_t from, size_t count, float* out);
  void produce(size_t until);

  WavData wav_;
  double ratio_ = 0;  // 16000 / rate; 0 at 16 kHz
  size_t in_ = 0, size_ = 0;
  std::vector<float> out_;  // samples [out_start_, produced_)
  size_t out_start_ = 0, produced_ = 0;
  std::vector<float> input_, frames_;
};

// A session's cached recording as 16 kHz mono, read window by window from the
// mapped file: what the batch commands hold is a window, never the recording.
class CachedRecording {
 public:
  // Nothing, or the command's error text (no cache, unreadable, not a WAV, empty).
  std::optional<std::string> open(const AudioCache& cache, const std::string& session_id);
  size_t size() const { return samples_ ? samples_->size() : 0; }
  // As WavSamples16k::window.
  std::span<const float> window(size_t start, size_t count);

 private:
  files::MappedFile file_;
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
