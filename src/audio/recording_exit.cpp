/*
 * Holds back the program's exit until no recording is awaited any more or a bound has passed. The
 * owner's awaited list decides whether there is anything to wait for; after that, a repeating task
 * on the main thread reads the list and the recorder's slot afresh at each poll. The capture is
 * not stopped here: the window is only asked by an event, and the outcome is seen through the
 * shared state.
 */
#include "audio/recording_exit.h"

#include "audio/recording.h"
#include "audio/recording_owner.h"
#include "audio/storage_notice.h"
#include "support/log.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaran::audio {

namespace {

std::string sessions_text(const std::vector<std::string>& ids) { return fmt::format("{}", fmt::join(ids, ", ")); }

// The recordings whose copy into the cache has failed: the exit does not wait for them.
void log_uncachable(const RecordingOwner& owner) {
  const auto awaited = owner.awaited();
  std::vector<std::string> failed;
  for (const auto& id : owner.unfinished())
    if (std::find(awaited.begin(), awaited.end(), id) == awaited.end()) failed.push_back(id);
  if (!failed.empty())
    TLOG_WARN(kCommandsTarget,
              "Recording of session {} could not be copied into the audio cache: not waited for at exit, its journal "
              "entry keeps it for the next start",
              sessions_text(failed));
}

}  // namespace

void stop_recording_before_exit(const std::shared_ptr<AppState>& state, AppHandle& app, std::function<void()> proceed,
                                ExitStopBounds bounds) {
  const std::vector<std::string> waiting = state->recordings->awaited();
  if (waiting.empty()) {
    log_uncachable(*state->recordings);
    return proceed();
  }
  if (state->recorder->has_recording()) {
    TLOG_INFO(kCommandsTarget, "Recording of session {} running at exit: the main window is asked to stop it",
              sessions_text(waiting));
    app.emit_to("main", kStopRequestEvent);
  } else {
    TLOG_INFO(kCommandsTarget, "Recording of session {} stopped, not yet cached at exit: waiting for it",
              sessions_text(waiting));
  }
  emit_notice(app, "main", waiting.front(), kExitNotice, exit_waiting_text());
  const auto asked = std::chrono::steady_clock::now();
  // The task outlives this call, so it captures its data by value, and the shared pointer keeps
  // the state alive until the last poll.
  app.run_on_main_every(bounds.poll, [state, waiting, proceed = std::move(proceed), bounds, asked] {
    const auto waited = std::chrono::steady_clock::now() - asked;
    const bool running = state->recorder->has_recording();
    const auto left = state->recordings->awaited();
    if (left.empty()) {
      // An empty awaited list does not prove success: a stopped recording whose copy failed leaves
      // that list but stays unfinished.
      if (state->recordings->unfinished().empty())
        TLOG_INFO(kCommandsTarget, "Recording of session {} stopped and cached before exit", sessions_text(waiting));
      else
        log_uncachable(*state->recordings);
    } else if (running && waited >= bounds.begin) {
      // With the default bounds, a recording still running at 10 s ends the wait, while one
      // stopped at 9 s has until 30 s after the request.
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
