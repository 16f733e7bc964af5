// Batch transcription of a cached recording, in the live recognition's windows.
#pragma once

#include "state.h"
#include "support/app_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessaran::stt {

inline constexpr const char* kBatchTarget = "tessaran_desktop_lib::commands::stt_commands";
inline constexpr size_t kMinTailSamples = 1'601;

// The cached WAV's samples as 16 kHz mono, or "WAVファイルの読み込みに失敗: {}".
std::variant<std::vector<float>, std::string> read_cached_wav(std::span<const uint8_t> bytes);

// Window arithmetic over n samples.
struct BatchWindows {
  size_t count = 0;       // complete windows, window k starting at k * hop
  size_t tail_start = 0;  // count * hop
  bool decode_tail = false;
  static BatchWindows of(size_t n);
};
// Progress after the window starting at `start`: min(100, (start + hop) / n * 100).
double batch_progress(size_t start, size_t n);
// Milliseconds at a sample position, cut to an integer.
uint64_t sample_ms(size_t sample);

struct TranscriptSegment {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;
  std::optional<std::string> detected_lang;
};
nlohmann::ordered_json to_json(const TranscriptSegment& s);

// The merged transcript, or an error text.
std::variant<std::string, std::string> batch_transcribe(const AppState& state, AppHandle& app,
                                                        const std::string& session_id);
// Timed segments with their language, or an error text.
std::variant<std::vector<TranscriptSegment>, std::string> batch_transcribe_translate(const AppState& state,
                                                                                     AppHandle& app,
                                                                                     const std::string& session_id);

}  // namespace tessaran::stt
