// The translation recogniser: a multilingual engine recogniser, offline or
// streaming, whose text carries language tags.
#pragma once

#include "stt/sherpa.h"

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::stt {

inline constexpr const char* kTranslationTarget = "tessaran_desktop_lib::stt::translation_recognizer";

enum class TranslationBackendKind { None, Offline, Online };

struct TranslationStatus {
  bool loaded = false;
  std::optional<std::string> language;
  std::optional<std::string> model_type;
};

// A decoded window: the text with its tags, and the language the engine
// reported beside it (empty when none).
struct TranslationText {
  std::string text;
  std::string lang;
  std::optional<std::string> error;
  bool ok() const { return !error; }
};

// The translation recogniser, under its own lock as the local one.
class TranslationRecognizer final : public audio::LiveRecognizer {
 public:
  explicit TranslationRecognizer(std::shared_ptr<EngineLibrary> engine) : engine_(std::move(engine)) {}
  ~TranslationRecognizer() override;

  std::optional<std::string> load(const std::string& model_dir, const std::string& model_type,
                                  const std::string& language);
  TranslationText decode(std::span<const float> samples);
  void unload();
  TranslationStatus status();

  // The live path (audio/recognizer_seam.h): the windows' clean texts, merged
  // into the live transcript, with the language of their first tag.
  void reset_live() override;
  void accept_live_samples(std::span<const float> samples, const LiveSink& on_text) override;
  void flush(const TailSink& on_text) override;

 private:
  TranslationText decode_locked(std::span<const float> samples);
  void unload_locked();
  void destroy_engine_recognizer();

  std::mutex mutex_;
  std::shared_ptr<EngineLibrary> engine_;
  LiveWindows live_;
  TranslationBackendKind backend_ = TranslationBackendKind::None;
  const SherpaApi* api_ = nullptr;  // while loaded
  const SherpaOnnxOfflineRecognizer* offline_ = nullptr;
  const SherpaOnnxOnlineRecognizer* online_ = nullptr;
  std::unique_ptr<ConfigStrings> config_strings_;
  std::optional<std::string> language_;
  std::optional<std::string> model_type_;
  bool loaded_ = false;
};

struct ParsedTags {
  std::string text;
  std::optional<std::string> language;
  bool tagged = false;  // the text began with at least one tag
};
// Strips the leading <|tag|> marks; the first tag names the language.
ParsedTags parse_language_tags(std::string_view text);
// The language code of one tag ("EN" -> "en"), or nullopt.
std::optional<std::string> language_of_tag(std::string_view tag);

// The language of a decoded window: its first tag, else the engine's language
// field read through the same table.
ParsedTags parse_translation_result(const TranslationText& decoded);
// The clean text and language of a decoded window, as the recording emits them.
audio::WindowText window_text(const TranslationText& decoded);

}  // namespace tessaran::stt
