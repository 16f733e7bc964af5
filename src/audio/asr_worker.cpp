/*
 * Moves captured samples from the shared buffer to a recogniser on a polling thread and turns what
 * it hears into transcript events. run_asr_processor owns the AsrWorkerState for the whole run, so
 * the iteration count, the last final and the emitted text carry over from poll to poll.
 */
#include "audio/asr_worker.h"

#include "audio/recording.h"
#include "audio/trace.h"
#include "audio/transcript.h"
#include "support/log.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <thread>

namespace tessaran::audio {

void translation_step(AppHandle& app, LiveRecognizer& recognizer, std::span<const float> samples,
                      AsrWorkerState& ws) {
  recognizer.accept_live_samples(samples, [&](const LiveText& live) {
    std::string final_text(utf8::trim(live.newest.text));
    if (final_text.empty()) return;
    const auto& prev = ws.last_final_text;
    // An empty prev is tested apart because find("") succeeds on every text and would drop the
    // first final. After "hello", "hello world" is dropped too, and the last final stays "hello".
    if (final_text == prev ||
        (!prev.empty() && (prev.find(final_text) != std::string::npos || final_text.find(prev) != std::string::npos)))
      return;
    ws.last_final_text = final_text;
    const auto& lang = live.newest.language;
    emit_live_partial(app, live, ws.emitted, "translation_ondevice", lang);
    emit_ordered(app, "stt-transcript", transcript_json("final", final_text, "translation_ondevice", lang));
  });
}

void local_step(AppHandle& app, LiveRecognizer& recognizer, std::span<const float> samples, bool with_events,
                AsrWorkerState& ws) {
  recognizer.accept_live_samples(samples, [&](const LiveText& live) {
    // The samples have been fed to the recogniser by now; without events only the reporting is
    // left out.
    if (!with_events) return;
    if (ws.iteration < 6 || ws.iteration % 50 == 0)
      TLOG_INFO(kCommandsTarget, "[ASR] iteration={} accumulated_len={}", ws.iteration, live.transcript.size());
    emit_live_partial(app, live, ws.emitted, "ondevice");
  });
}

void run_asr_processor(const AsrWorker& w) {
  AsrWorkerState ws;
  for (;;) {
    std::this_thread::sleep_for(w.poll_interval);
    if (!w.still_recording()) {
      TLOG_INFO(kCommandsTarget, "[ASR] Thread exiting: recording stopped (iteration {})", ws.iteration);
      return;
    }
    std::vector<float> samples;
    {
      // The lock covers just the swap, so the capture side never waits for recognition. An empty
      // poll does not count as an iteration.
      auto lock = w.asr_buffer->lock();
      if (lock->empty()) continue;
      samples.swap(*lock);
    }
    if (ws.iteration++ % 25 == 0)
      append_trace("tessaran-asr.log", fmt::format("iter={} samples={}\n", ws.iteration, samples.size()));
    // Without a recogniser the samples are still taken and dropped, which keeps the buffer from
    // growing.
    if (!w.recognizer) continue;
    if (w.translation_mode)
      translation_step(*w.app, *w.recognizer, samples, ws);
    else
      local_step(*w.app, *w.recognizer, samples, !w.cloud_active, ws);
  }
}

}  // namespace tessaran::audio
