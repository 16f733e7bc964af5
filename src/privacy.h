// Capture protection of both windows: the flag the page sets and reads.
#pragma once

#include <atomic>

namespace tessaran {

class AppHandle;

class CaptureProtection {
 public:
  bool enabled() const { return enabled_; }
  // Main thread: the flag on both windows, then the event
  // overlay-capture-protected. That a window cannot keep itself out of screen
  // capture is said once, the first time protection is asked for.
  void apply(AppHandle& app, bool wanted);

 private:
  std::atomic<bool> enabled_{false};
  bool unsupported_said_ = false;  // main thread
};

}  // namespace tessaran
