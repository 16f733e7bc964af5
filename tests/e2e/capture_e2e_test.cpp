// Capture protection in the real program on X11, where no window can be kept out of
// screen capture: the shield's shortcut keeps and reports the setting, and the
// overlay then shows no claim that the windows are hidden (the teal badge),
// but the notice that this system cannot hide them.
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"
#include "screen.h"
#include "x11_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using namespace tessaran::testing;
using tessaran::testing::Window;  // not the X11 type

namespace {

// The "hidden" badge's teal tint (one fifth of #2ECDB0) over the black desktop.
constexpr unsigned kClaimTint = 0x08241F;

class CaptureE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_desktop()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("capture"));
    ASSERT_TRUE(start_desktop());  // no key bindings: Alt+Space and Alt+Shift+S are the program's
  }
};

TEST_F(CaptureE2E, TheShieldOnThisSystemClaimsNoHiddenWindows) {
  service_->post("/__control", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}}});
  ChildProcess app({program().string()}, program_environment(home_), home_ / "program.out");
  const auto main = shown_main_window(app);
  ASSERT_TRUE(main) << log();
  ASSERT_TRUE(click_google_sign_in(*x_, app.pid(), *main)) << "no sign-in screen";
  ASSERT_TRUE(eventually([&] { return !requests("GET", "/system/orb-theme").empty(); }, 30s)) << log();
  const auto overlay = x_->find(app.pid(), "Tessaran Overlay");
  ASSERT_TRUE(overlay);

  // The overlay's command bar.
  ASSERT_TRUE(key("alt+space"));
  ASSERT_TRUE(eventually([&] { return x_->viewable(*overlay) && x_->geometry(*overlay).height > 40; }, 20s))
      << x_->geometry(*overlay).height;
  const auto claimed = [&] {
    std::this_thread::sleep_for(2s);  // painted
    return Shot::grab(*x_, x_->geometry(*overlay)).find({kClaimTint}).count;
  };
  const auto before = claimed();
  const auto plain_height = x_->geometry(*overlay).height;

  // The shield's shortcut: the setting is kept and reported as on.
  ASSERT_TRUE(key("alt+shift+s"));
  ASSERT_TRUE(eventually([&] { return logged("Capture protection toggled: true (all windows)") == 1; }, 20s)) << log();
  // The notice below the bar makes the window taller; no teal claim comes with it.
  EXPECT_TRUE(eventually([&] { return x_->geometry(*overlay).height > plain_height; }, 10s));
  EXPECT_LT(claimed(), before + 100) << "the overlay shows the teal badge of hidden windows";
  screenshot("capture-shield-on-x11.png");

  ASSERT_TRUE(key("alt+shift+s"));
  EXPECT_TRUE(eventually([&] { return logged("Capture protection toggled: false (all windows)") == 1; }, 20s)) << log();
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

}  // namespace
