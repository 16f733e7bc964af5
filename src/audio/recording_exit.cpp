#include "audio/recording_exit.h"

#include "audio/recording.h"
#include "audio/recording_journal.h"
#include "support/log.h"

namespace tessaran::audio {

void stop_recording_before_exit(const std::shared_ptr<AppState>& state, AppHandle& app, std::function<void()> proceed,
                                ExitStopBounds bounds) {
  std::optional<std::string> session;
  {
    auto lock = state->recording_status->lock();
    if (lock->is_recording) session = lock->session_id;
  }
  if (!session || !state->recorder->has_recording()) return proceed();
  TLOG_INFO(kCommandsTarget, "Recording of session {} running at exit: the main window is asked to stop it", *session);
  app.emit_to("main", kStopRequestEvent);
  const auto asked = std::chrono::steady_clock::now();
  app.run_on_main_every(bounds.poll, [state, session = *session, proceed = std::move(proceed), bounds, asked] {
    const auto waited = std::chrono::steady_clock::now() - asked;
    const bool running = state->recorder->has_recording();
    if (!running && !journal_has(session)) {
      TLOG_INFO(kCommandsTarget, "Recording of session {} stopped and cached before exit", session);
    } else if (running && waited >= bounds.begin) {
      TLOG_WARN(kCommandsTarget, "The main window did not stop the recording of session {} within {} ms; exiting", session,
                bounds.begin.count());
    } else if (waited >= bounds.total) {
      TLOG_WARN(kCommandsTarget, "The recording of session {} was not cached within {} ms of the stop request; exiting",
                session, bounds.total.count());
    } else {
      return true;
    }
    proceed();
    return false;
  });
}

}  // namespace tessaran::audio
