#include "stt/sherpa.h"

#include "audio/trace.h"
#include "stt/sherpa_ffi.h"
#include "support/log.h"
#include "support/utf8.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tessaran::stt {

namespace fs = std::filesystem;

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

OfflineDecode decode_offline(const SherpaOnnxOfflineRecognizer* recognizer, std::span<const float> samples) {
  OfflineDecode out;
  const SherpaOnnxOfflineStream* stream = create_offline_stream(recognizer);
  if (!stream) {
    out.error = "Failed to create offline stream";
    return out;
  }
  accept_waveform_offline(stream, samples.data(), samples.size());
  decode_offline_stream(recognizer, stream);
  const SherpaOnnxOfflineRecognizerResult* result = get_offline_stream_result(stream);
  if (result && result->text) out.text = std::string(utf8::trim(utf8::lossy(result->text)));
  if (result && result->lang) out.lang = utf8::lossy(result->lang);
  if (result) destroy_offline_recognizer_result(result);
  destroy_offline_stream(stream);
  return out;
}

void append_diagnostic_line(const char* file_name, std::string_view line) {
  audio::append_trace(file_name, std::string(line) + "\n");
}

LocalRecognizerSlot& local_recognizer() {
  static auto* slot = new LocalRecognizerSlot();  // lives as long as the process
  return *slot;
}

void LocalRecognizer::unload() {
  if (recognizer_) destroy_offline_recognizer(recognizer_);
  recognizer_ = nullptr;
  config_strings_.reset();  // only after the engine let go of them
  loaded_ = false;
  live_buffer_.clear();
  live_text_.clear();
  TLOG_INFO(kSherpaTarget, "sherpa-onnx recognizer unloaded");
}

void LocalRecognizer::reset_live() {
  live_buffer_.clear();
  live_text_.clear();
}

std::optional<std::string> LocalRecognizer::load(const fs::path& model_dir) {
  if (loaded_) unload();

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

  const SherpaOnnxOfflineRecognizer* recognizer = create_offline_recognizer(&config);
  if (!recognizer) return std::string("Failed to create sherpa-onnx offline recognizer");
  TLOG_INFO(kSherpaTarget, "sherpa-onnx offline recognizer created ({} threads)", threads);
  recognizer_ = recognizer;
  config_strings_ = std::move(strings);
  loaded_ = true;
  return std::nullopt;
}

TextResult LocalRecognizer::recognize_samples(std::span<const float> samples) {
  if (!loaded_ || !recognizer_) return TextResult::fail("Model not loaded");
  if (samples.empty()) return TextResult{};
  OfflineDecode d = decode_offline(recognizer_, samples);
  if (d.error) return TextResult::fail(*d.error);
  return TextResult{std::move(d.text), std::nullopt};
}

std::optional<std::string> LocalRecognizer::accept_live_samples(std::span<const float> samples) {
  if (!loaded_) return std::nullopt;
  live_buffer_.insert(live_buffer_.end(), samples.begin(), samples.end());
  bool produced = false;
  while (live_buffer_.size() >= kWindowSamples) {
    std::vector<float> window(live_buffer_.begin(), live_buffer_.begin() + kWindowSamples);
    live_buffer_.erase(live_buffer_.begin(), live_buffer_.begin() + kHopSamples);

    auto start = std::chrono::steady_clock::now();
    double sum = 0;
    for (float s : window) sum += double(s) * double(s);
    double rms = std::sqrt(sum / double(kWindowSamples));
    TextResult r = recognize_samples(window);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

    if (!r.ok()) {
      append_diagnostic_line(kSherpaDiagnosticLog, fmt::format("ERR {}ms {}", ms, *r.error));
      continue;
    }
    std::string_view text = utf8::trim(r.text);
    if (text.size() >= 2) {
      append_diagnostic_line(kSherpaDiagnosticLog, fmt::format("OK {}ms chunk={}b acc={}b rms={:.6f}", ms,
                                                               text.size(), live_text_.size(), rms));
      live_text_ = live_text_.empty() ? std::string(text) : merge_overlapping_text(live_text_, text);
      produced = true;
    } else {
      append_diagnostic_line(kSherpaDiagnosticLog, fmt::format("EMPTY {}ms", ms));
    }
  }
  if (produced) return live_text_;
  return std::nullopt;
}

std::string merge_overlapping_text(std::string_view first, std::string_view second) {
  if (second.empty()) return std::string(first);
  auto a = utf8::chars(first);
  auto b = utf8::chars(second);
  size_t n = std::min({a.size(), b.size(), kMergeLimit});
  for (size_t k = n; k >= 1; --k) {
    // The last k characters of the first text as bytes, against the first k of the second.
    size_t a_from = size_t(a[a.size() - k].data() - first.data());
    size_t b_len = size_t(b[k - 1].data() + b[k - 1].size() - second.data());
    if (first.substr(a_from) == second.substr(0, b_len))
      return std::string(first) + std::string(second.substr(b_len));
  }
  return std::string(first) + std::string(second);
}

}  // namespace tessaran::stt
