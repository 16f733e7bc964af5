#include "audio/recording_exit.h"

#include "audio/recording.h"
#include "audio/recording_owner.h"
#include "support/log.h"

#include <fmt/format.h>

namespace tessaran::audio {

namespace {
std::string sessions_text(const std::vector<std::string>& ids) { return fmt::format("{}", fmt::join(ids, ", ")); }
}  // namespace

void stop_recording_before_exit(const std::shared_ptr<AppState>& state, AppHandle& app, std::function<void()> proceed,
                                ExitStopBounds bounds) {
  const std::vector<std::string> waiting = state->recordings->unfinished();
  if (waiting.empty()) return proceed();
  if (state->recorder->has_recording()) {
    TLOG_INFO(kCommandsTarget, "Recording of session {} running at exit: the main window is asked to stop it",
              sessions_text(waiting));
    app.emit_to("main", kStopRequestEvent);
  } else {
    TLOG_INFO(kCommandsTarget, "Recording of session {} stopped, not yet cached at exit: waiting for it",
              sessions_text(waiting));
  }
  const auto asked = std::chrono::steady_clock::now();
  app.run_on_main_every(bounds.poll, [state, waiting, proceed = std::move(proceed), bounds, asked] {
    const auto waited = std::chrono::steady_clock::now() - asked;
    const bool running = state->recorder->has_recording();
    const auto left = state->recordings->unfinished();
    if (left.empty()) {
      TLOG_INFO(kCommandsTarget, "Recording of session {} stopped and cached before exit", sessions_text(waiting));
    } else if (running && waited >= bounds.begin) {
      TLOG_WARN(kCommandsTarget, "The main window did not stop the recording of session {} within {} ms; exiting",
                sessions_text(left), bounds.begin.count());
    } else if (waited >= bounds.total) {
      TLOG_WARN(kCommandsTarget, "The recording of session {} was not cached within {} ms of the stop request; exiting",
                sessions_text(left), bounds.total.count());
    } else {
      return true;
    }
    proceed();
    return false;
  });
}

}  // namespace tessaran::audio
