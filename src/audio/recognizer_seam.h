// Seam to the on-device speech module (src/stt). The speech module implements the
// two recogniser interfaces and installs them, with its two text helpers, through
// set_live_recognizers() once at start-up. The recording calls a recogniser only
// while it holds the guard that lock() returns (the recogniser's process-wide lock,
// shared with the speech commands), so decodes of one recogniser never overlap.
//
//   start_recording      local.reset_live(), translation.reset_live()
//   recognition worker   local.accept_live_samples(); translation: live_buffer(),
//                        last_text(), decode(), parse_language_tags, merge_overlapping_text
//   stop_recording       loaded(), live_buffer(), recognize_samples() / decode(),
//                        parse_language_tags, reset_live()
//
// A recogniser that is not installed counts as not loaded. Tests install fakes.
#pragma once

#include "audio/outcome.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::audio {

class LocalLiveRecognizer {
 public:
  virtual ~LocalLiveRecognizer() = default;
  virtual std::unique_lock<std::mutex> lock() = 0;
  virtual bool loaded() const = 0;
  // Samples not yet decoded as the start of a window.
  virtual const std::vector<float>& live_buffer() const = 0;
  // Empties live_buffer and live_text.
  virtual void reset_live() = 0;
  // The whole live transcript when a window of this call gave text, else nothing.
  virtual std::optional<std::string> accept_live_samples(const std::vector<float>& samples) = 0;
  // One decode of the whole buffer; the text or an error text.
  virtual Outcome<std::string> recognize_samples(const std::vector<float>& samples) = 0;
};

class TranslationLiveRecognizer {
 public:
  virtual ~TranslationLiveRecognizer() = default;
  virtual std::unique_lock<std::mutex> lock() = 0;
  virtual bool loaded() const = 0;
  virtual std::vector<float>& live_buffer() = 0;
  virtual std::string& last_text() = 0;
  // Empties live_buffer and last_text.
  virtual void reset_live() = 0;
  virtual Outcome<std::string> decode(const std::vector<float>& samples) = 0;
};

struct LanguageSplit {
  std::string text;                     // clean text, trimmed
  std::optional<std::string> language;  // "ja", "en", ... or none
};

struct LiveRecognizers {
  std::shared_ptr<LocalLiveRecognizer> local;
  std::shared_ptr<TranslationLiveRecognizer> translation;
  std::function<std::string(const std::string& first, const std::string& second)> merge_overlapping_text;
  std::function<LanguageSplit(std::string_view text)> parse_language_tags;
};

void set_live_recognizers(LiveRecognizers recognizers);
LiveRecognizers live_recognizers();

// Window constants of the recognisers.
inline constexpr size_t kWindowSamples = 96000;
inline constexpr size_t kHopSamples = 83200;

}  // namespace tessaran::audio
