// An X server of the test program's own (Xvfb, no window manager) with GTK
// initialised on it; registered as a global test environment.
#pragma once

#include "e2e/private_display.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace tessaran::testing {

class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::system("command -v Xvfb xdotool >/dev/null") != 0) return;
    // The server picks a free display itself, so test programs running side by
    // side never share one.
    server_.emplace("1280x800x24");
    if (!server_->ok()) return;
    setenv("DISPLAY", server_->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ready_ = gtk_init_check(nullptr, nullptr);
  }
  void TearDown() override { server_.reset(); }
  static bool ready() { return ready_; }

 private:
  std::optional<PrivateXServer> server_;
  static inline bool ready_ = false;
};

// Runs the main loop until `done` holds, at most `bound`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  return done();
}

// Types or clicks as a user would: `xdotool <args>`.
inline bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

}  // namespace tessaran::testing
