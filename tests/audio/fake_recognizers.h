// A recogniser with scripted window texts over the speech module's own live
// windows, handed to the recording in place of the engine's.
#pragma once

#include "audio/recognizer_seam.h"
#include "stt/windows.h"

#include <deque>
#include <mutex>

namespace tessaran::audio::testing {

class FakeRecognizer : public LiveRecognizer {
 public:
  std::mutex mutex;  // held by every call, as by the real recognisers
  bool is_loaded = true;
  stt::LiveWindows live;
  std::vector<float> accepted;      // everything handed to accept_live_samples
  std::vector<float> window_starts;  // first sample of every decoded window
  std::vector<size_t> tails;         // length of every decoded tail
  std::deque<WindowText> answers;    // one per decoded window or tail...
  std::optional<WindowText> otherwise;  // ...then this
  int resets = 0;

  void reset_live() override {
    std::lock_guard lock(mutex);
    live.reset();
    ++resets;
  }
  void accept_live_samples(std::span<const float> samples, const LiveSink& on_text) override {
    std::lock_guard lock(mutex);
    accepted.insert(accepted.end(), samples.begin(), samples.end());
    if (!is_loaded) return;
    auto text = live.accept(samples, [this](std::span<const float> window) {
      window_starts.push_back(window.front());
      return next();
    });
    if (text && on_text) on_text(*text);
  }
  void flush(const TailSink& on_text) override {
    std::lock_guard lock(mutex);
    auto tail = live.take_tail(is_loaded);
    if (!tail) return;
    tails.push_back(tail->size());
    auto text = next();
    if (text && !text->text.empty() && on_text) on_text(*text);
  }

  // Samples waiting in the live buffer, as a recording leaves them for the stop.
  void leave_tail(size_t n, float level) { accept_live_samples(std::vector<float>(n, level), nullptr); }
  size_t pending() {
    std::lock_guard lock(mutex);
    return live.pending();
  }
  size_t accepted_count() {
    std::lock_guard lock(mutex);
    return accepted.size();
  }

 private:
  std::optional<WindowText> next() {
    if (answers.empty()) return otherwise;
    WindowText a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace tessaran::audio::testing
