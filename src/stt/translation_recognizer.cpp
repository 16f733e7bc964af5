/*
 * Runs one engine recogniser, offline or streaming, over windows of samples and turns its tagged
 * texts into clean text with a language code. load() builds the recogniser, decode_locked() picks
 * the path by `backend_`, and the parsing functions at the end split tags from text. The live
 * methods collect samples in `live_`, which calls back into the decode for each complete window.
 * The entry points lock `mutex_`, which is not recursive, so code that already holds it calls the
 * _locked variants.
 */
#include "stt/translation_recognizer.h"

#include "stt/sherpa_ffi.h"
#include "support/log.h"
#include "support/utf8.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace tessaran::stt {

namespace fs = std::filesystem;

namespace {
}  // namespace

// Takes no lock, so no other thread may still be using the object. The body runs before the
// members are destroyed, so `engine_` and `config_strings_` still exist while the engine
// recogniser is released.
TranslationRecognizer::~TranslationRecognizer() { destroy_engine_recognizer(); }

std::optional<std::string> TranslationRecognizer::load(const std::string& model_dir, const std::string& model_type,
                                                       const std::string& language) {
  std::lock_guard lock(mutex_);
  // The old model goes before the new one is checked, so a load that fails afterwards leaves
  // nothing loaded, and two models are not held at the same time.
  if (loaded_) unload_locked();
  int32_t threads = engine_thread_count();

  std::vector<const char*> files;
  const char* decoding = "modified_beam_search";
  bool online = false;
  if (model_type == "offlineTransducer" || model_type == "streaming") {
    // The order counts: the configurations below pick these paths by index, the tokens file being
    // the last one.
    files = {kEncoderFile, kDecoderFile, kJoinerFile, kTokensFile};
    online = model_type == "streaming";
  } else if (model_type == "offlineSenseVoice") {
    files = {"model.int8.onnx", kTokensFile};
    decoding = "greedy_search";
  } else {
    return fmt::format("Unsupported model type for translation: {}. Supported: offlineTransducer, "
                       "offlineSenseVoice, streaming.",
                       model_type);
  }

  std::vector<std::string> texts;
  for (const char* f : files) {
    fs::path p = fs::path(model_dir) / f;
    if (!file_present(p)) return fmt::format("Model file not found: {}", p.string());
    texts.push_back(p.string());
  }
  // The settings follow the n file paths: provider at n, decoding method at n + 1 and, for
  // SenseVoice only, the language at n + 2. With its two files these are the indexes 2, 3 and 4; a
  // transducer's four files put the first two at 4 and 5.
  texts.push_back("cpu");
  texts.push_back(decoding);
  bool sense_voice = model_type == "offlineSenseVoice";
  if (sense_voice) texts.push_back("auto");
  std::string error;
  auto strings = ConfigStrings::make(texts, &error);
  if (!strings) return error;
  const ConfigStrings& s = *strings;
  size_t n = files.size();

  if (!online) {
    TLOG_INFO(kTranslationTarget, "Creating offline translation recognizer: type={}, lang={}, threads={}, decoding={}",
              model_type, language, threads, decoding);
    SherpaOnnxOfflineRecognizerConfig c;
    // Fields not set below reach the engine as zero or null instead of stray memory.
    std::memset(&c, 0, sizeof c);
    c.feat_config.sample_rate = kEngineSampleRate;
    c.feat_config.feature_dim = 80;
    if (sense_voice) {
      c.model_config.sense_voice.model = s[0];
      // This is the "auto" from above. The caller's `language` is only logged and kept for
      // status(); it does not steer the engine.
      c.model_config.sense_voice.language = s[n + 2];
      c.model_config.sense_voice.use_itn = 0;
    } else {
      c.model_config.transducer.encoder = s[0];
      c.model_config.transducer.decoder = s[1];
      c.model_config.transducer.joiner = s[2];
    }
    c.model_config.tokens = s[n - 1];
    c.model_config.num_threads = threads;
    c.model_config.debug = 0;
    c.model_config.provider = s[n];
    c.decoding_method = s[n + 1];
    c.max_active_paths = 4;
    auto api = engine_->api();
    // The cause of a failed library load goes to the log only; the caller gets the general
    // creation error, since `r` is then null.
    if (!api) TLOG_ERROR(kFfiTarget, "Cannot create recognizer: {}", api.error());
    const SherpaOnnxOfflineRecognizer* r = api ? api.value()->SherpaOnnxCreateOfflineRecognizer(&c) : nullptr;
    if (!r)
      return fmt::format("Failed to create offline translation recognizer (type={}, lang={})", model_type, language);
    TLOG_INFO(kTranslationTarget, "Offline translation recognizer created successfully: type={}, lang={}", model_type,
              language);
    // Set only once the recogniser exists, so the error returns above leave the backend at None
    // with null pointers.
    backend_ = TranslationBackendKind::Offline;
    api_ = api.value();
    offline_ = r;
  } else {
    TLOG_INFO(kTranslationTarget, "Creating online (streaming) translation recognizer: lang={}, threads={}", language,
              threads);
    SherpaOnnxOnlineRecognizerConfig c;
    std::memset(&c, 0, sizeof c);
    c.feat_config.sample_rate = kEngineSampleRate;
    c.feat_config.feature_dim = 80;
    c.model_config.transducer.encoder = s[0];
    c.model_config.transducer.decoder = s[1];
    c.model_config.transducer.joiner = s[2];
    c.model_config.tokens = s[3];
    c.model_config.num_threads = threads;
    c.model_config.provider = s[n];
    c.model_config.debug = 0;
    c.decoding_method = s[n + 1];
    c.max_active_paths = 4;
    c.enable_endpoint = 0;
    auto api = engine_->api();
    if (!api) TLOG_ERROR(kFfiTarget, "Cannot create online recognizer: {}", api.error());
    const SherpaOnnxOnlineRecognizer* r = api ? api.value()->SherpaOnnxCreateOnlineRecognizer(&c) : nullptr;
    if (!r) return fmt::format("Failed to create online translation recognizer (lang={})", language);
    TLOG_INFO(kTranslationTarget, "Online translation recognizer created successfully: lang={}", language);
    backend_ = TranslationBackendKind::Online;
    api_ = api.value();
    online_ = r;
  }
  // The configuration was filled with pointers into these strings, so they are kept for as long as
  // the recogniser. Moving the owning pointer does not move the object it holds.
  config_strings_ = std::move(strings);
  loaded_ = true;
  language_ = language;
  model_type_ = model_type;
  return std::nullopt;
}

TranslationText TranslationRecognizer::decode(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  return decode_locked(samples);
}

TranslationText TranslationRecognizer::decode_locked(std::span<const float> samples) {
  TranslationText out;
  if (!loaded_) {
    out.error = "Translation model not loaded";
    return out;
  }
  // No samples count as a success with empty text, but only with a model loaded; without one the
  // error above comes first.
  if (samples.empty()) return out;
  switch (backend_) {
    case TranslationBackendKind::None:
      out.error = "No recognizer backend loaded";
      return out;
    case TranslationBackendKind::Offline: {
      OfflineDecode d = decode_offline(*api_, offline_, samples);
      out.error = std::move(d.error);
      out.text = std::move(d.text);
      out.lang = std::move(d.lang);
      return out;
    }
    case TranslationBackendKind::Online: {
      const SherpaApi* api = api_;
      const SherpaOnnxOnlineStream* stream = api->SherpaOnnxCreateOnlineStream(online_);
      if (!stream) {
        out.error = "Failed to create online stream";
        return out;
      }
      // The engine takes a 32-bit count, so samples beyond INT32_MAX are left out rather than
      // wrapping to a negative length.
      api->SherpaOnnxOnlineStreamAcceptWaveform(stream, kEngineSampleRate, samples.data(),
                                                static_cast<int32_t>(std::min<size_t>(samples.size(), INT32_MAX)));
      // Marks the end of the audio before the loop drains the stream; otherwise the last frames
      // could wait for samples that never come.
      api->SherpaOnnxOnlineStreamInputFinished(stream);
      while (api->SherpaOnnxIsOnlineStreamReady(online_, stream) != 0) api->SherpaOnnxDecodeOnlineStream(online_, stream);
      const SherpaOnnxOnlineRecognizerResult* r = api->SherpaOnnxGetOnlineStreamResult(online_, stream);
      // The text is copied out before the result that owns it is destroyed. A missing result or
      // text gives an empty text, not an error.
      if (r && r->text) out.text = std::string(utf8::trim(utf8::lossy(r->text)));
      if (r) api->SherpaOnnxDestroyOnlineRecognizerResult(r);
      api->SherpaOnnxDestroyOnlineStream(stream);
      return out;
    }
  }
  return out;
}

// Can be called repeatedly: with nothing created, `backend_` is None and `api_` is not touched.
// `api_` is cleared last because the destroy calls go through it.
void TranslationRecognizer::destroy_engine_recognizer() {
  if (backend_ == TranslationBackendKind::Online && online_)
    api_->SherpaOnnxDestroyOnlineRecognizer(online_);
  else if (backend_ == TranslationBackendKind::Offline && offline_)
    api_->SherpaOnnxDestroyOfflineRecognizer(offline_);
  backend_ = TranslationBackendKind::None;
  online_ = nullptr;
  offline_ = nullptr;
  api_ = nullptr;
}

void TranslationRecognizer::unload() {
  std::lock_guard lock(mutex_);
  unload_locked();
}

// Expects `mutex_` to be held. The recogniser is destroyed before the strings its configuration
// pointed to, and the live samples and transcript go with the model.
void TranslationRecognizer::unload_locked() {
  destroy_engine_recognizer();
  config_strings_.reset();
  loaded_ = false;
  language_.reset();
  model_type_.reset();
  live_.reset();
  TLOG_INFO(kTranslationTarget, "Translation recognizer unloaded");
}

TranslationStatus TranslationRecognizer::status() {
  std::lock_guard lock(mutex_);
  return TranslationStatus{loaded_, language_, model_type_};
}

void TranslationRecognizer::reset_live() {
  std::lock_guard lock(mutex_);
  live_.reset();
}

void TranslationRecognizer::accept_live_samples(std::span<const float> samples, const LiveSink& on_text) {
  std::lock_guard lock(mutex_);
  if (!loaded_) return;
  // Uses decode_locked() because decode() would lock `mutex_` a second time. A window that fails
  // is skipped, yet its samples have already left the buffer, so later windows carry on.
  auto text = live_.accept(samples, [this](std::span<const float> window) -> std::optional<audio::WindowText> {
    TranslationText decoded = decode_locked(window);
    if (!decoded.ok()) return std::nullopt;  // dropped without a log line
    return window_text(decoded);
  });
  // Runs at most once per call, even when several windows were completed, with the last counted
  // window's text and the whole transcript. The lock is still held, so the sink must not call back
  // into this recogniser.
  if (text && on_text) on_text(*text);
}

void TranslationRecognizer::flush(const TailSink& on_text) {
  std::lock_guard lock(mutex_);
  // Comes before the returns because it also empties the live state, even when no model is loaded
  // or the tail is too short or silent.
  auto tail = live_.take_tail(loaded_);
  if (!tail) return;
  TranslationText decoded = decode_locked(*tail);  // an error is dropped
  if (!decoded.ok()) return;
  audio::WindowText text = window_text(decoded);
  if (!text.text.empty() && on_text) on_text(text);
}

// Lowercases ASCII letters and then needs an exact match: "ZH-TW" gives "zh", while "fr" or an
// empty tag gives nullopt.
std::optional<std::string> language_of_tag(std::string_view tag) {
  std::string t(tag);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  static const std::pair<const char*, const char*> table[] = {
      {"ja", "ja"},      {"jp", "ja"},    {"japanese", "ja"}, {"en", "en"},  {"english", "en"},
      {"zh", "zh"},      {"zho", "zh"},   {"zh-cn", "zh"},    {"zh-tw", "zh"}, {"chinese", "zh"},
      {"ko", "ko"},      {"kor", "ko"},   {"korean", "ko"},   {"yue", "yue"}, {"cantonese", "yue"},
  };
  for (const auto& [name, code] : table)
    if (t == name) return std::string(code);
  return std::nullopt;
}

// " <|JA|><|x|> hi " gives the text "hi" and the language "ja": every leading tag is removed, with
// the white space around it.
ParsedTags parse_language_tags(std::string_view text) {
  ParsedTags out;
  std::string_view rest = utf8::trim_start(text);
  bool first = true;
  while (rest.size() >= 2 && rest.substr(0, 2) == "<|") {
    // "<|>" is taken as text: the closing mark is looked for after the opening one.
    size_t close = rest.find("|>", 2);
    // A mark that is never closed stays in the text, so "<|en hi" comes back whole and untagged.
    if (close == std::string_view::npos) break;
    // If the first tag is not in the table the language stays empty, even when a later tag would
    // match. For "<|en|>" `close` is 4, so the two bytes from position 2 are read.
    if (first) out.language = language_of_tag(rest.substr(2, close - 2));
    first = false;
    out.tagged = true;
    rest = utf8::trim_start(rest.substr(close + 2));
  }
  out.text = std::string(utf8::trim(rest));
  return out;
}

ParsedTags parse_translation_result(const TranslationText& decoded) {
  ParsedTags parsed = parse_language_tags(utf8::trim(decoded.text));
  // A tag in the text wins even when it names no known language; the engine's field is then not
  // consulted.
  if (!parsed.tagged && !decoded.lang.empty()) {
    // The engine's language field, bare ("ja") or tagged ("<|ja|>").
    std::string_view lang = utf8::trim(decoded.lang);
    // Four bytes are the least that hold both marks apart; "<|>" begins and ends like a tag, but
    // its marks share the bar. "<|ja|>" has 6 bytes, of which the middle 2 remain.
    if (lang.size() >= 4 && lang.substr(0, 2) == "<|" && lang.substr(lang.size() - 2) == "|>")
      lang = lang.substr(2, lang.size() - 4);
    parsed.language = language_of_tag(lang);
  }
  return parsed;
}

audio::WindowText window_text(const TranslationText& decoded) {
  ParsedTags parsed = parse_translation_result(decoded);
  return audio::WindowText{std::move(parsed.text), std::move(parsed.language)};
}

}  // namespace tessaran::stt
