#include "audio/asr_worker.h"

#include "audio/recording.h"
#include "audio/trace.h"
#include "audio/transcript.h"
#include "support/log.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <thread>

namespace tessaran::audio {

void translation_step(AppHandle& app, const LiveRecognizers& recs, const std::vector<float>& samples,
                      AsrWorkerState& ws) {
  if (!recs.translation) return;
  auto& r = *recs.translation;
  auto guard = r.lock();
  if (!r.loaded()) return;
  auto& live = r.live_buffer();
  live.insert(live.end(), samples.begin(), samples.end());
  std::optional<std::string> window_text;
  std::optional<std::string> window_lang;
  while (live.size() >= kWindowSamples) {
    std::vector<float> window(live.begin(), live.begin() + kWindowSamples);
    live.erase(live.begin(), live.begin() + kHopSamples);
    auto decoded = r.decode(window);
    if (!decoded) continue;
    std::string trimmed(utf8::trim(decoded.value()));
    if (trimmed.size() < 2) continue;
    LanguageSplit split = recs.parse_language_tags ? recs.parse_language_tags(trimmed) : LanguageSplit{trimmed, {}};
    if (split.text.size() < 2) continue;
    window_text = split.text;
    window_lang = split.language;
    auto& last = r.last_text();
    if (last.empty())
      last = split.text;
    else
      last = recs.merge_overlapping_text ? recs.merge_overlapping_text(last, split.text) : last + split.text;
  }
  if (!window_text) return;
  std::string final_text = std::string(utf8::trim(*window_text));
  if (final_text.empty()) return;
  const auto& prev = ws.last_final_text;
  if (final_text == prev ||
      (!prev.empty() && (prev.find(final_text) != std::string::npos || final_text.find(prev) != std::string::npos)))
    return;
  ws.last_final_text = final_text;
  emit_ordered(app, "stt-transcript", transcript_json("partial", r.last_text(), "translation_ondevice", window_lang));
  emit_ordered(app, "stt-transcript", transcript_json("final", final_text, "translation_ondevice", window_lang));
}

void local_step(AppHandle& app, const LiveRecognizers& recs, const std::vector<float>& samples, bool with_events,
                const AsrWorkerState& ws) {
  if (!recs.local) return;
  auto& r = *recs.local;
  auto guard = r.lock();
  auto text = r.accept_live_samples(samples);
  if (!with_events || !text) return;
  if (ws.iteration < 6 || ws.iteration % 50 == 0)
    TLOG_INFO(kCommandsTarget, "[ASR] iteration={} accumulated_len={}", ws.iteration, text->size());
  emit_ordered(app, "stt-transcript", transcript_json("partial", *text, "ondevice"));
}

void run_asr_processor(std::shared_ptr<AppHandle> app, SampleBuffer asr_buffer, bool translation_mode,
                       bool cloud_active, std::function<bool()> still_recording) {
  AsrWorkerState ws;
  for (;;) {
    std::this_thread::sleep_for(kAsrPollInterval);
    if (!still_recording()) {
      TLOG_INFO(kCommandsTarget, "[ASR] Thread exiting: recording stopped (iteration {})", ws.iteration);
      return;
    }
    std::vector<float> samples;
    {
      auto lock = asr_buffer->lock();
      if (lock->empty()) continue;
      samples.swap(*lock);
    }
    if (ws.iteration++ % 25 == 0)
      append_trace("tessaran-asr.log", fmt::format("iter={} samples={}\n", ws.iteration, samples.size()));
    auto recs = live_recognizers();
    if (translation_mode)
      translation_step(*app, recs, samples, ws);
    else
      local_step(*app, recs, samples, !cloud_active, ws);
  }
}

}  // namespace tessaran::audio
