// Recognisers with scripted answers, installed through the recogniser seam.
#pragma once

#include "audio/recognizer_seam.h"

#include <deque>

namespace tessaran::audio::testing {

class FakeLocalRecognizer : public LocalLiveRecognizer {
 public:
  std::mutex mutex;
  bool is_loaded = true;
  std::vector<float> live;
  std::vector<float> accepted;            // everything handed to accept_live_samples
  std::optional<std::string> live_answer;  // answer of every accept_live_samples
  std::vector<std::vector<float>> recognized;
  std::string recognize_text = "tail text";
  int resets = 0;

  std::unique_lock<std::mutex> lock() override { return std::unique_lock(mutex); }
  bool loaded() const override { return is_loaded; }
  const std::vector<float>& live_buffer() const override { return live; }
  void reset_live() override {
    live.clear();
    ++resets;
  }
  std::optional<std::string> accept_live_samples(const std::vector<float>& s) override {
    accepted.insert(accepted.end(), s.begin(), s.end());
    return live_answer;
  }
  Outcome<std::string> recognize_samples(const std::vector<float>& s) override {
    recognized.push_back(s);
    return recognize_text;
  }
};

class FakeTranslationRecognizer : public TranslationLiveRecognizer {
 public:
  std::mutex mutex;
  bool is_loaded = true;
  std::vector<float> live;
  std::string last;
  std::deque<Outcome<std::string>> answers;  // one per decode; "" when exhausted
  std::vector<float> window_starts;          // first sample of every decoded window
  int resets = 0;

  std::unique_lock<std::mutex> lock() override { return std::unique_lock(mutex); }
  bool loaded() const override { return is_loaded; }
  std::vector<float>& live_buffer() override { return live; }
  std::string& last_text() override { return last; }
  void reset_live() override {
    live.clear();
    last.clear();
    ++resets;
  }
  Outcome<std::string> decode(const std::vector<float>& s) override {
    window_starts.push_back(s.empty() ? -1 : s.front());
    if (answers.empty()) return std::string();
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// "<|ja|>text" → ("text", "ja"); merging joins with "+".
inline LiveRecognizers fake_recognizers(std::shared_ptr<FakeLocalRecognizer> local,
                                        std::shared_ptr<FakeTranslationRecognizer> translation) {
  LiveRecognizers r;
  r.local = local;
  r.translation = translation;
  r.merge_overlapping_text = [](const std::string& a, const std::string& b) { return a + "+" + b; };
  r.parse_language_tags = [](std::string_view t) {
    LanguageSplit s;
    if (t.substr(0, 2) == "<|") {
      auto end = t.find("|>");
      if (end != std::string_view::npos) {
        s.language = std::string(t.substr(2, end - 2));
        s.text = std::string(t.substr(end + 2));
        return s;
      }
    }
    s.text = std::string(t);
    return s;
  };
  return r;
}

}  // namespace tessaran::audio::testing
