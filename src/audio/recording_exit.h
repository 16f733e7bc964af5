// The end of the program while a recording runs, or has stopped and is not yet in
// the audio cache (the page's stop still stores the transcript and caches it):
// the main window is asked for the recording's normal stop, the one its stop
// button runs, and the program ends once the recording's owner has it cached (or
// discarded), within bounds. A close, a quit and SIGTERM/SIGINT all come here.
// What the end finds still running is finish_recording_at_exit's (recording.h).
#pragma once

#include "state.h"
#include "support/app_handle.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tessaran::audio {

// To the main window, no payload: run the recording's normal stop.
inline constexpr const char* kStopRequestEvent = "recording-stop-requested";

struct ExitStopBounds {
  // The page has begun the stop (the recording no longer runs) within this...
  std::chrono::milliseconds begin{10000};
  // ...and has cached the recording within this, counted from the request.
  std::chrono::milliseconds total{30000};
  std::chrono::milliseconds poll{100};
};

// Main thread. When no recording is unfinished `proceed` runs at once; else a
// running one is asked to stop, and `proceed` runs once, on the main thread, when
// none is unfinished or a bound has passed.
void stop_recording_before_exit(const std::shared_ptr<AppState>& state, AppHandle& app, std::function<void()> proceed,
                                ExitStopBounds bounds = {});

}  // namespace tessaran::audio
