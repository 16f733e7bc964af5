// The local recogniser: the engine's offline transducer over 16 kHz mono audio,
// for live windows, the stop's tail, quick and batch transcription.
#pragma once

#include "audio/recognizer_seam.h"
#include "stt/sherpa_ffi.h"
#include "stt/windows.h"
#include "support/outcome.h"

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

inline constexpr int32_t kEngineSampleRate = 16'000;

inline constexpr const char* kSpeechModelName = "sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01";
inline constexpr const char* kEncoderFile = "encoder-epoch-99-avg-1.int8.onnx";
inline constexpr const char* kDecoderFile = "decoder-epoch-99-avg-1.int8.onnx";
inline constexpr const char* kJoinerFile = "joiner-epoch-99-avg-1.int8.onnx";
inline constexpr const char* kTokensFile = "tokens.txt";
inline constexpr const char* kSherpaDiagnosticLog = "tessaran-sherpa.log";  // a trace file (audio/trace.h)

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

// The local recogniser, under its own lock: every call holds it for its whole
// length, so decodes never overlap (the recording, the recognition commands and
// batch transcription share one recogniser).
class LocalRecognizer final : public audio::LiveRecognizer {
 public:
  explicit LocalRecognizer(std::shared_ptr<EngineLibrary> engine) : engine_(std::move(engine)) {}
  ~LocalRecognizer() override;

  // Unloads, checks the four model files, creates the engine recogniser.
  std::optional<std::string> load(const std::filesystem::path& model_dir);
  void unload();

  struct Status {
    bool loaded = false;
    size_t live_samples = 0;  // waiting in the live buffer
  };
  Status status();
  bool loaded() { return status().loaded; }

  // One decode of the whole buffer.
  Outcome<std::string> recognize_samples(std::span<const float> samples);

  // The live path (audio/recognizer_seam.h): windows of the live buffer merged
  // into the live text; `on_text` gets the whole live text.
  void reset_live() override;
  void accept_live_samples(std::span<const float> samples, const LiveSink& on_text) override;
  void flush(const TailSink& on_text) override;

 private:
  Outcome<std::string> recognize_locked(std::span<const float> samples);
  void unload_locked();

  std::mutex mutex_;
  std::shared_ptr<EngineLibrary> engine_;
  LiveWindows live_;
  std::unique_ptr<ConfigStrings> config_strings_;
  const SherpaApi* api_ = nullptr;  // while loaded
  const SherpaOnnxOfflineRecognizer* recognizer_ = nullptr;
};

// Appends one line to the trace file `file_name`; every failure is ignored.
void append_diagnostic_line(const char* file_name, std::string_view line);

}  // namespace tessaran::stt
