// An X server of its own with a window manager, for the end-to-end cases whose
// focus, key presses and windows must not mix with those of other tests.
#pragma once

#include "child_process.h"
#include "private_display.h"
#include "x11_probe.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::testing {

class PrivateDesktop {
 public:
  // Starts Xvfb (1920x1080x24), points DISPLAY at it, starts `window_manager`
  // (its command line) and waits at most 20 s for the manager to announce itself.
  // `logs`: a folder for the server's and the manager's output (xvfb.log, wm.log);
  // empty: both write to the test's own output, the manager's standard output collected.
  explicit PrivateDesktop(std::vector<std::string> window_manager, const std::filesystem::path& logs = {});
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }  // what is missing when not ready
  X11Probe& x() { return *probe_; }

 private:
  // Ended in reverse order: the probe, the manager, the server.
  std::optional<PrivateXServer> server_;
  std::optional<ChildProcess> wm_;
  std::optional<X11Probe> probe_;
  std::string failure_;
};

}  // namespace tessaran::testing
