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

class TranslationRecognizer {
 public:
  TranslationRecognizer() = default;
  TranslationRecognizer(const TranslationRecognizer&) = delete;
  TranslationRecognizer& operator=(const TranslationRecognizer&) = delete;

  std::optional<std::string> load(const std::string& model_dir, const std::string& model_type,
                                  const std::string& language);
  TranslationText decode(std::span<const float> samples);
  void unload();
  TranslationStatus status() const;

  // The recording's live part, filled by the recognition worker.
  std::vector<float> live_buffer;
  std::string last_text;

 private:
  TranslationBackendKind backend_ = TranslationBackendKind::None;
  const SherpaOnnxOfflineRecognizer* offline_ = nullptr;
  const SherpaOnnxOnlineRecognizer* online_ = nullptr;
  std::unique_ptr<ConfigStrings> config_strings_;
  std::optional<std::string> language_;
  std::optional<std::string> model_type_;
  bool loaded_ = false;
};

struct TranslationRecognizerSlot {
  std::mutex mutex;
  TranslationRecognizer recognizer;
};
TranslationRecognizerSlot& translation_recognizer();

// Locks the slot and decodes.
TranslationText decode_translation(std::span<const float> samples);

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

}  // namespace tessaran::stt
