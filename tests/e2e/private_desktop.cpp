/*
 * Brings up server, window manager and probe in that order, stopping at a missing server and
 * keeping the failure as text for the caller to check.
 */
#include "private_desktop.h"

#include <chrono>
#include <cstdlib>

namespace tessaran::testing {

PrivateDesktop::PrivateDesktop(std::vector<std::string> window_manager, const std::filesystem::path& logs) {
  server_.emplace("1920x1080x24", logs.empty() ? logs : logs / "xvfb.log");
  // Returning here leaves probe_ empty, so x() may be called only after ready().
  if (!server_->ok()) {
    failure_ = "Xvfb did not start";
    return;
  }
  // Changes the whole process's environment, before the manager and probe start, since neither is
  // handed the display here.
  setenv("DISPLAY", server_->display().c_str(), 1);
  wm_.emplace(std::move(window_manager), ChildProcess::Env{}, logs.empty() ? logs : logs / "wm.log");
  probe_.emplace();
  if (!probe_->ok())
    failure_ = "cannot open display " + server_->display();
  else if (!eventually([&] { return probe_->wm_running(); }, std::chrono::seconds(20)))
    failure_ = "no window manager";
}

}  // namespace tessaran::testing
