// The local recogniser: the engine's offline transducer over 16 kHz mono audio,
// for live windows, the stop tail, quick and batch transcription.
#pragma once

#include "stt/sherpa_c_api.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::stt {

inline constexpr const char* kSherpaTarget = "tessaran_desktop_lib::stt::sherpa";

// Windows shared by live recognition, the stop tail and batch transcription.
inline constexpr size_t kWindowSamples = 96'000;   // 6.0 s
inline constexpr size_t kHopSamples = 83'200;      // 5.2 s dropped after each window
inline constexpr size_t kOverlapSamples = 12'800;  // 0.8 s decoded twice
inline constexpr int32_t kEngineSampleRate = 16'000;
inline constexpr size_t kMergeLimit = 12;  // characters

inline constexpr const char* kSpeechModelName = "sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01";
inline constexpr const char* kEncoderFile = "encoder-epoch-99-avg-1.int8.onnx";
inline constexpr const char* kDecoderFile = "decoder-epoch-99-avg-1.int8.onnx";
inline constexpr const char* kJoinerFile = "joiner-epoch-99-avg-1.int8.onnx";
inline constexpr const char* kTokensFile = "tokens.txt";
inline constexpr const char* kSherpaDiagnosticLog = "tessaran-sherpa.log";  // a trace file (audio/trace.h)

// A text, or the error text of a failed operation.
struct TextResult {
  std::string text;
  std::optional<std::string> error;
  bool ok() const { return !error; }
  static TextResult fail(std::string e) { return TextResult{{}, std::move(e)}; }
};

// One offline decode: the trimmed text and the engine's language field (empty when none).
struct OfflineDecode {
  std::optional<std::string> error;
  std::string text;
  std::string lang;
};
// Stream, waveform, decode, result, in one fresh stream.
OfflineDecode decode_offline(const SherpaOnnxOfflineRecognizer* recognizer, std::span<const float> samples);

// NUL-terminated copies the engine points to; built once and never moved, so the
// pointers stay valid as long as the holder lives.
class ConfigStrings {
 public:
  // nullopt and the error text "nul byte found in provided data at position: {}"
  // for a text holding a NUL.
  static std::unique_ptr<ConfigStrings> make(const std::vector<std::string>& texts, std::string* error);
  const char* operator[](size_t i) const { return texts_[i].c_str(); }
  size_t size() const { return texts_.size(); }

 private:
  std::vector<std::string> texts_;
};

class LocalRecognizer {
 public:
  LocalRecognizer() = default;
  LocalRecognizer(const LocalRecognizer&) = delete;
  LocalRecognizer& operator=(const LocalRecognizer&) = delete;

  // Unloads, checks the four model files, creates the engine recogniser.
  std::optional<std::string> load(const std::filesystem::path& model_dir);
  void unload();
  void reset_live();

  // One decode of the whole buffer.
  TextResult recognize_samples(std::span<const float> samples);
  // Buffers the samples and decodes every complete window; a copy of the whole
  // live text when a window of this call gave text.
  std::optional<std::string> accept_live_samples(std::span<const float> samples);

  bool loaded() const { return loaded_; }
  bool live_active() const { return !live_buffer_.empty(); }
  const std::vector<float>& live_buffer() const { return live_buffer_; }
  const std::string& live_text() const { return live_text_; }

 private:
  std::vector<float> live_buffer_;
  std::string live_text_;
  std::unique_ptr<ConfigStrings> config_strings_;
  const SherpaOnnxOfflineRecognizer* recognizer_ = nullptr;
  bool loaded_ = false;
};

struct LocalRecognizerSlot {
  std::mutex mutex;
  LocalRecognizer recognizer;
};
// The process-wide slot, created on first use.
LocalRecognizerSlot& local_recognizer();

// The first text followed by the second, their longest overlap (up to 12
// characters) written once.
std::string merge_overlapping_text(std::string_view first, std::string_view second);

// Appends one line to the trace file `file_name`; every failure is ignored.
void append_diagnostic_line(const char* file_name, std::string_view line);

}  // namespace tessaran::stt
