// One running copy of the real program per desktop session: a second launch shows
// and focuses the first copy's main window, minimised or not, and ends; also from a
// home deeper than a socket address can name. A launch while the first copy ends
// runs once it has ended.
#include "child_process.h"
#include "fakes/fake_llama_server/running.h"
#include "private_desktop.h"
#include "private_sound.h"
#include "program_case.h"
// The main window's page, driven through WebKit's remote inspector.
#include "../../bench/program/page_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tessaran::testing;

namespace {

constexpr const char* kLoaded = "[shell] main loaded tessaran://app/";

class SingleCopyE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb openbox xdotool import node >/dev/null") != 0)
      GTEST_SKIP() << "needs Xvfb, openbox, xdotool, ImageMagick and node (scripts/setup.sh)";
    // A home of some depth: the data folder's instance socket is longer than the
    // 107 bytes a socket address holds.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(make_home(name.find("DeepHome") != std::string::npos ? "single-copy-" + std::string(70, 'h') : "single-copy"));
    ASSERT_TRUE(start_desktop());
  }
  // The program without XDG_RUNTIME_DIR, so that its instance socket goes under the data folder.
  std::vector<std::string> without_runtime_folder() const {
    return {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", program().string()};
  }
};

TEST_F(SingleCopyE2E, ASecondLaunchShowsTheFirstsMainWindowAndEnds) {
  ChildProcess first({program().string()}, program_environment(home_), home_ / "first.out");
  const auto window = shown_main_window(first);
  ASSERT_TRUE(window) << log();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "minimised" : "behind nothing");
    if (round == 0) {
      ASSERT_EQ(std::system(("xdotool windowminimize " + std::to_string(*window)).c_str()), 0);
      ASSERT_TRUE(eventually([&] { return !x_->viewable(*window); }, 10s));
    }
    const int handed = logged("[shell] Another launch handed over: showing the main window");
    ChildProcess second({program().string()}, program_environment(home_), home_ / "second.out");
    ASSERT_TRUE(eventually([&] { return !second.alive(); }, 30s)) << "the second launch runs on; log:\n" << log();
    EXPECT_EQ(second.stop(SIGTERM), 0);
    EXPECT_EQ(logged("Tessaran Desktop already runs in this desktop session: its main window is shown"), round + 1)
        << log();
    EXPECT_EQ(logged("[shell] Another launch handed over: showing the main window"), handed + 1) << log();
    EXPECT_TRUE(eventually([&] { return x_->viewable(*window) && x_->active_window() == *window; }, 10s))
        << "the main window was not shown and focused";
    EXPECT_TRUE(first.alive());
  }
  // Only the first copy ever loaded a page.
  EXPECT_EQ(logged(kLoaded), 1) << log();
  EXPECT_EQ(first.stop(SIGTERM), 0);

  // Once it has ended, a launch runs as the program's one copy.
  ChildProcess again({program().string()}, program_environment(home_), home_ / "again.out");
  ASSERT_TRUE(eventually([&] { return logged(kLoaded) == 2; }, 60s)) << log();
  const auto its_window = x_->find(again.pid(), "Tessaran Desktop");
  ASSERT_TRUE(its_window);
  EXPECT_TRUE(eventually([&] { return x_->viewable(*its_window); }, 20s));
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

// Without a runtime folder the instance socket lives in the data folder, at a path
// too long for a socket address: a second launch still shows the first's window.
TEST_F(SingleCopyE2E, FromADeepHomeWithoutARuntimeFolderASecondLaunchShowsTheFirstsWindow) {
  const auto socket_folder = home_ / "data" / "tessaran-desktop" / "instance";
  ASSERT_GT((socket_folder / "copy-0123456789abcdef.sock").string().size(), 107u);
  ChildProcess first(without_runtime_folder(), program_environment(home_), home_ / "first.out");
  const auto window = shown_main_window(first);
  ASSERT_TRUE(window) << log();
  ASSERT_EQ(std::system(("xdotool windowminimize " + std::to_string(*window)).c_str()), 0);
  ASSERT_TRUE(eventually([&] { return !x_->viewable(*window); }, 10s));

  ChildProcess second(without_runtime_folder(), program_environment(home_), home_ / "second.out");
  ASSERT_TRUE(eventually([&] { return !second.alive(); }, 30s)) << "the second launch runs on; log:\n" << log();
  EXPECT_EQ(second.stop(SIGTERM), 0);
  EXPECT_EQ(logged("Tessaran Desktop already runs in this desktop session: its main window is shown"), 1) << log();
  EXPECT_TRUE(eventually([&] { return x_->viewable(*window) && x_->active_window() == *window; }, 10s))
      << "the main window was not shown and focused";
  EXPECT_EQ(logged("No hand-over socket"), 0) << log();
  EXPECT_EQ(logged(kLoaded), 1) << log();
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

// The first copy ends, waiting for a recording that is not yet cached; a launch
// meanwhile is told so and runs once the first has ended, instead of being
// answered "shown" by a copy that is going away.
TEST_F(SingleCopyE2E, ALaunchWhileTheFirstEndsRunsOnceItHasEnded) {
  if (std::system("command -v pulseaudio pactl >/dev/null") != 0) GTEST_SKIP() << "needs PulseAudio";
  PrivateSoundServer sound(home_ / "pulse", home_);
  ASSERT_TRUE(sound.ready()) << read_file(sound.log());
  auto env = program_environment(home_);
  env["PULSE_SERVER"] = sound.address();
  const int inspector = free_port();
  auto inspected = env;
  inspected["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
  ChildProcess first({program().string()}, inspected, home_ / "first.out");
  ASSERT_TRUE(shown_main_window(first)) << log();

  // A recording, stopped but not in the audio cache: the exit waits for it (30 s at most).
  auto page = tessaran::bench::PageSession::open(
      inspector, [](const std::string& url) { return url.find("view=overlay") == std::string::npos; }, "main window");
  const auto call = [&](const std::string& command, const std::string& args) {
    return page.evaluate("window.__TESSARAN__.invoke('" + command + "', " + args + ").then(() => true)");
  };
  ASSERT_EQ(call("start_recording", "{sessionId: 'held-at-exit', mode: 'ondevice', captureSystem: false, "
                                    "deviceIndex: null, translationLanguage: null, sessionMode: 'meeting'}"),
            true);
  ASSERT_EQ(call("stop_recording", "{}"), true);
  ::kill(first.pid(), SIGTERM);
  ASSERT_TRUE(eventually([&] { return logged("Recording of session held-at-exit stopped, not yet cached at exit") > 0; }, 20s))
      << log();

  ChildProcess second({program().string()}, env, home_ / "second.out");
  const auto asked = [&] {
    return logged("[shell] Another launch asked while this copy ends: it runs once this copy has ended") > 0;
  };
  ASSERT_TRUE(eventually([&] { return asked() || !second.alive(); }, 25s)) << log();
  ASSERT_TRUE(second.alive()) << "the launch ended while the first copy was ending; log:\n" << log();
  EXPECT_EQ(logged("its main window is shown"), 0) << log();
  // A second signal ends the first copy at once.
  ::kill(first.pid(), SIGTERM);
  ASSERT_TRUE(eventually([&] { return !first.alive(); }, 30s)) << log();
  EXPECT_EQ(first.stop(SIGTERM), 0);

  ASSERT_TRUE(eventually([&] { return logged(kLoaded) == 2; }, 60s)) << log();
  EXPECT_EQ(logged("Tessaran Desktop was ending in this desktop session: this launch runs now that it has ended"), 1)
      << log();
  const auto its_window = x_->find(second.pid(), "Tessaran Desktop");
  ASSERT_TRUE(its_window);
  EXPECT_TRUE(eventually([&] { return x_->viewable(*its_window); }, 20s));
  EXPECT_EQ(second.stop(SIGTERM), 0);
}

}  // namespace
