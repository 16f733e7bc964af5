// A recording running when the user ends the program (closing the main window or
// quitting with no tray icon to come back through, the tray's quit): the main
// window is asked for the recording's normal stop, the one its stop button runs,
// and the program ends once that stop has put the recording in the audio cache,
// within bounds. What a signal ends is finish_recording_at_exit's (recording.h).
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

// Main thread. Without a recording `proceed` runs at once; else the request goes
// to the main window and `proceed` runs once, on the main thread, when the
// recording has reached the cache or a bound has passed.
void stop_recording_before_exit(const std::shared_ptr<AppState>& state, AppHandle& app, std::function<void()> proceed,
                                ExitStopBounds bounds = {});

}  // namespace tessaran::audio
