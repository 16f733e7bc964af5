/*
 * Keeps one offline recogniser of the speech engine and turns sample buffers into text with it.
 * load() checks the model files, fills the engine configuration and creates the recogniser; from
 * then on whole buffers, live windows and the final tail all pass through recognize_locked() to
 * decode_offline(). One mutex covers the recogniser, its configuration texts and the live buffer,
 * and the helpers ending in _locked expect it to be held already.
 */
#include "stt/sherpa.h"

#include "audio/trace.h"
#include "support/log.h"
#include "support/utf8.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace tessaran::stt {

namespace fs = std::filesystem;

// Every text is checked before any is kept, because a reader of c_str() stops at the first NUL and
// would see a shortened path. The position is a byte offset within the offending text: a NUL right
// after "ab" reports 2.
std::unique_ptr<ConfigStrings> ConfigStrings::make(const std::vector<std::string>& texts, std::string* error) {
  auto out = std::unique_ptr<ConfigStrings>(new ConfigStrings());
  for (const auto& t : texts) {
    if (auto pos = t.find('\0'); pos != std::string::npos) {
      *error = fmt::format("nul byte found in provided data at position: {}", pos);
      return nullptr;
    }
  }
  out->texts_ = texts;
  return out;
}

void append_diagnostic_line(const char* file_name, std::string_view line) {
  audio::append_trace(file_name, std::string(line) + "\n");
}

// Destroys the engine recogniser while the configuration texts and the library behind `api_` still
// exist; members are released only after this body.
LocalRecognizer::~LocalRecognizer() {
  if (recognizer_) api_->SherpaOnnxDestroyOfflineRecognizer(recognizer_);
}

void LocalRecognizer::unload() {
  std::lock_guard lock(mutex_);
  unload_locked();
}

// Needs mutex_ held. With nothing loaded it still clears the live buffer and logs.
void LocalRecognizer::unload_locked() {
  if (recognizer_) api_->SherpaOnnxDestroyOfflineRecognizer(recognizer_);
  recognizer_ = nullptr;
  api_ = nullptr;
  config_strings_.reset();  // only after the engine let go of them
  live_.reset();
  TLOG_INFO(kSherpaTarget, "sherpa-onnx recognizer unloaded");
}

LocalRecognizer::Status LocalRecognizer::status() {
  std::lock_guard lock(mutex_);
  return Status{recognizer_ != nullptr, live_.pending()};
}

void LocalRecognizer::reset_live() {
  std::lock_guard lock(mutex_);
  live_.reset();
}

std::optional<std::string> LocalRecognizer::load(const fs::path& model_dir) {
  std::lock_guard lock(mutex_);
  // The old model goes before any check, so a failed load leaves no model loaded.
  if (recognizer_) unload_locked();

  const fs::path paths[] = {model_dir / kEncoderFile, model_dir / kDecoderFile, model_dir / kJoinerFile,
                            model_dir / kTokensFile};
  for (const auto& p : paths) {
    if (!file_present(p)) return fmt::format("Model file not found: {}", p.string());
  }

  int32_t threads = engine_thread_count();
  std::string error;
  auto strings = ConfigStrings::make(
      {paths[0].string(), paths[1].string(), paths[2].string(), paths[3].string(), "cpu", "modified_beam_search"},
      &error);
  if (!strings) return error;

  SherpaOnnxOfflineRecognizerConfig config;
  // Members not set below reach the engine as null pointers and zeros instead of stack leftovers.
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = kEngineSampleRate;
  config.feat_config.feature_dim = 80;
  config.model_config.transducer.encoder = (*strings)[0];
  config.model_config.transducer.decoder = (*strings)[1];
  config.model_config.transducer.joiner = (*strings)[2];
  config.model_config.tokens = (*strings)[3];
  config.model_config.num_threads = threads;
  config.model_config.debug = 0;
  config.model_config.provider = (*strings)[4];
  config.decoding_method = (*strings)[5];
  config.max_active_paths = 4;

  auto api = engine_->api();
  // The detailed reason goes to the log only; the caller gets the same text as for a failed
  // creation.
  if (!api) {
    TLOG_ERROR(kFfiTarget, "Cannot create recognizer: {}", api.error());
    return std::string("Failed to create sherpa-onnx offline recognizer");
  }
  const SherpaOnnxOfflineRecognizer* recognizer = api.value()->SherpaOnnxCreateOfflineRecognizer(&config);
  if (!recognizer) return std::string("Failed to create sherpa-onnx offline recognizer");
  TLOG_INFO(kSherpaTarget, "sherpa-onnx offline recognizer created ({} threads)", threads);
  api_ = api.value();
  recognizer_ = recognizer;
  // Moving the unique_ptr does not move the strings, so the pointers handed over in `config` stay
  // valid.
  config_strings_ = std::move(strings);
  return std::nullopt;
}

Outcome<std::string> LocalRecognizer::recognize_samples(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  return recognize_locked(samples);
}

// Needs mutex_ held. The model check comes first: empty input is an error without a model and an
// empty text with one.
Outcome<std::string> LocalRecognizer::recognize_locked(std::span<const float> samples) {
  if (!recognizer_) return Outcome<std::string>::failure("Model not loaded");
  if (samples.empty()) return std::string();
  OfflineDecode d = decode_offline(*api_, recognizer_, samples);
  if (d.error) return Outcome<std::string>::failure(*d.error);
  return std::move(d.text);
}

void LocalRecognizer::accept_live_samples(std::span<const float> samples, const LiveSink& on_text) {
  std::lock_guard lock(mutex_);
  // Without a model the samples are dropped, not buffered.
  if (!recognizer_) return;
  // Runs with mutex_ held, hence recognize_locked(): recognize_samples() would lock the same
  // non-recursive mutex again.
  auto text = live_.accept(samples, [this](std::span<const float> window) -> std::optional<audio::WindowText> {
    auto start = std::chrono::steady_clock::now();
    double sum = 0;
    for (float s : window) sum += double(s) * double(s);
    // For the log only: samples 0.5 and -0.5 sum to 0.5, average 0.25 and give 0.5.
    double rms = std::sqrt(sum / double(window.size()));
    auto r = recognize_locked(window);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
      append_diagnostic_line(kSherpaDiagnosticLog, fmt::format("ERR {}ms {}", ms, r.error()));
      return std::nullopt;
    }
    std::string_view trimmed = utf8::trim(r.value());
    // Counts UTF-8 bytes, not characters; one kana takes 3.
    if (trimmed.size() < kMinWindowTextBytes) {
      append_diagnostic_line(kSherpaDiagnosticLog, fmt::format("EMPTY {}ms", ms));
      return std::nullopt;
    }
    append_diagnostic_line(kSherpaDiagnosticLog, fmt::format("OK {}ms chunk={}b acc={}b rms={:.6f}", ms,
                                                             trimmed.size(), live_.transcript().size(), rms));
    return audio::WindowText{std::string(trimmed), std::nullopt};
  });
  // Called under the lock, so a sink must not call back into this object.
  if (text && on_text) on_text(*text);
}

void LocalRecognizer::flush(const TailSink& on_text) {
  std::lock_guard lock(mutex_);
  auto tail = live_.take_tail(recognizer_ != nullptr);
  if (!tail) return;
  auto text = recognize_locked(*tail);  // an error is dropped
  // The sink gets the text of the tail alone, not merged with the live transcript.
  if (text && !text.value().empty() && on_text) on_text(audio::WindowText{text.take(), std::nullopt});
}

}  // namespace tessaran::stt
