/*
 * Drains the cloud stream's event channel on the calling thread and passes what it reads on to the
 * app: partial and final text go out as transcripts, other events as a status object, until recv
 * yields nothing and the loop ends.
 */
#include "audio/recording.h"
#include "audio/transcript.h"
#include "support/utf8.h"

#include <cmath>

namespace tessaran::audio {

void forward_cloud_events(AppHandle& app, Receiver<CloudEvent>& events) {
  while (auto ev = events.recv()) {
    nlohmann::ordered_json status;
    switch (ev->kind) {
      case CloudEvent::Kind::Partial: emit_ordered(app, "stt-transcript", transcript_json("partial", ev->text, "cloud")); continue;
      case CloudEvent::Kind::Final: emit_ordered(app, "stt-transcript", transcript_json("final", ev->text, "cloud")); continue;
      case CloudEvent::Kind::Connected: status["event"] = "connected"; break;
      case CloudEvent::Kind::QuotaWarning:
        status["event"] = "quotaWarning";
        // JSON has no NaN or infinity, so a non-finite remaining time is sent as an explicit null
        // and the key stays present.
        status["remainingSeconds"] =
            std::isfinite(ev->remaining_seconds) ? nlohmann::ordered_json(ev->remaining_seconds) : nullptr;
        break;
      case CloudEvent::Kind::QuotaExhausted: status["event"] = "quotaExhausted"; break;
      case CloudEvent::Kind::Error:
        status["event"] = "error";
        status["message"] = utf8::lossy(ev->text);
        break;
      case CloudEvent::Kind::Disconnected: status["event"] = "disconnected"; break;
    }
    emit_ordered(app, "cloud-stt-status", status);
  }
}

}  // namespace tessaran::audio
