// One running copy of the real program per desktop session: a second launch shows
// and focuses the first copy's main window, minimised or not, and ends.
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace std::chrono_literals;
using namespace tessaran::testing;

namespace {

class SingleCopyE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb openbox xdotool import node >/dev/null") != 0)
      GTEST_SKIP() << "needs Xvfb, openbox, xdotool, ImageMagick and node (scripts/setup.sh)";
    ASSERT_TRUE(make_home("single-copy"));
    ASSERT_TRUE(start_desktop());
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
  EXPECT_EQ(logged("[shell] main loaded tessaran://app/"), 1) << log();
  EXPECT_EQ(first.stop(SIGTERM), 0);

  // Once it has ended, a launch runs as the program's one copy.
  ChildProcess again({program().string()}, program_environment(home_), home_ / "again.out");
  ASSERT_TRUE(eventually([&] { return logged("[shell] main loaded tessaran://app/") == 2; }, 60s)) << log();
  const auto its_window = x_->find(again.pid(), "Tessaran Desktop");
  ASSERT_TRUE(its_window);
  EXPECT_TRUE(eventually([&] { return x_->viewable(*its_window); }, 20s));
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

}  // namespace
