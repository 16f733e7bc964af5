// The overlay of the real program under the compositing window manager stays above
// another program's window, opened or raised over it, and leaves that window the
// keyboard focus; its transcript panel over that window shows its own surface, not
// the window below, whichever theme is stored.
#include "fakes/fake_llama_server/running.h"
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"
#include "x11_probe.h"
// The overlay's page, read through WebKit's remote inspector.
#include "../../bench/program/page_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace tessaran::testing;
using tessaran::testing::Window;  // not the X11 type

namespace {

class OverlayStackingE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb xfwm4 xdotool xlogo dbus-run-session node >/dev/null") != 0)
      GTEST_SKIP() << "needs Xvfb, xfwm4, xdotool, xlogo (x11-apps), dbus-run-session and node (scripts/setup.sh)";
    ASSERT_TRUE(make_home("overlay-stacking"));
    start_compositing_desktop(desktop_, home_);
    ASSERT_TRUE(desktop_->ready()) << desktop_->failure();
    x_ = &desktop_->x();
  }

  // Bottom to top, the program's windows by name.
  std::string stacking(Window main, Window overlay, Window other) const {
    std::string out;
    for (Window w : x_->stacking())
      out += w == main ? "main " : w == overlay ? "overlay " : w == other ? "other " : std::to_string(w) + " ";
    return out;
  }
  bool above(Window upper, Window lower) const {
    const auto order = x_->stacking();
    const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    return at(upper) < std::ptrdiff_t(order.size()) && at(lower) < at(upper);
  }
  // Another program's window over the whole screen (black and white), once it is stacked.
  std::optional<Window> open_other_window(std::vector<std::unique_ptr<ChildProcess>>& programs) {
    const auto before = x_->stacking();
    programs.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"xlogo", "-geometry", "1900x1040+0+0"}));
    Window other = 0;
    eventually([&] {
      for (Window w : x_->stacking())
        if (std::find(before.begin(), before.end(), w) == before.end()) other = w;
      return other != 0;
    }, 20s);
    return other != 0 ? std::optional<Window>(other) : std::nullopt;
  }
};

TEST_F(OverlayStackingE2E, StaysAboveAnotherProgramsWindowWhichKeepsTheFocus) {
  ChildProcess app({program().string()}, program_environment(home_), home_ / "program.out");
  const auto main = shown_main_window(app);
  ASSERT_TRUE(main) << log();
  const auto overlay = x_->find(app.pid(), "Tessaran Overlay");
  ASSERT_TRUE(overlay && eventually([&] { return x_->viewable(*overlay); }, 20s));

  // The program is held still while the other window goes over the overlay, so that
  // the covering is seen however loaded the machine is, and for longer than the
  // program's re-check period. Once it runs again the overlay comes back above, and
  // the focus stays with the other window. The time that takes: nothing when the
  // overlay stays covered.
  std::vector<std::unique_ptr<ChildProcess>> other_programs;
  Window other = 0;
  const auto cover = [&](const std::string& how) -> std::optional<std::chrono::milliseconds> {
    const auto held = std::chrono::steady_clock::now();
    EXPECT_EQ(::kill(app.pid(), SIGSTOP), 0);
    if (how == "opened") {
      // Another program opens a window over the whole screen: the window manager
      // gives it the focus and stacks it on top.
      const auto before = x_->stacking();
      other_programs.push_back(
          std::make_unique<ChildProcess>(std::vector<std::string>{"xlogo", "-geometry", "1900x1040+0+0"}));
      eventually([&] {
        for (Window w : x_->stacking())
          if (std::find(before.begin(), before.end(), w) == before.end()) other = w;
        return other != 0 && std::find(before.begin(), before.end(), other) == before.end();
      }, 20s);
    } else {
      // Raised over it by the other program (or its user), without or with activation.
      EXPECT_EQ(std::system(("xdotool " + how + " " + std::to_string(other)).c_str()), 0);
    }
    const bool covered =
        eventually([&] { return other != 0 && above(other, *overlay) && x_->active_window() == other; }, 20s);
    std::this_thread::sleep_until(held + 1s);
    const auto resumed = std::chrono::steady_clock::now();
    EXPECT_EQ(::kill(app.pid(), SIGCONT), 0);
    EXPECT_TRUE(covered) << how << ": the other window did not cover the overlay and take the focus; bottom to top: "
                         << stacking(*main, *overlay, other);
    if (!covered) return std::nullopt;
    const bool back = eventually([&] { return above(*overlay, other); }, 20s, 20ms);
    EXPECT_TRUE(back) << how << "; bottom to top: " << stacking(*main, *overlay, other);
    EXPECT_EQ(x_->active_window(), other) << how;
    EXPECT_TRUE(x_->holds_input_focus(other)) << how;
    if (!back) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resumed);
  };

  // Within a second; a machine busy with other work may delay one attempt, so each
  // way is tried up to five times for that bound.
  for (const std::string how : {"opened", "windowraise", "windowactivate"}) {
    std::vector<long long> took;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto back = cover(how);
      if (!back) break;
      took.push_back(back->count());
      if (*back <= 1s) break;
    }
    ASSERT_FALSE(took.empty()) << how;
    EXPECT_LE(took.back(), 1000) << how << ": the overlay came back above after " << ::testing::PrintToString(took)
                                 << " ms";
  }
  EXPECT_FALSE(x_->accepts_focus(*overlay));
  screenshot("overlay-above-another-program.png");
}

}  // namespace

namespace {

// The opaque surface of the page's palette that the overlay (always dark) draws its panel on.
constexpr unsigned kPanelSurface = 0x17191D;

// In the overlay's page: the panel's body between its header and footer, a band beside
// the centred waiting orb and clear of the rounded corners, in the window's coordinates.
constexpr const char* kPanelBody = R"js((() => {
  const panel = document.querySelector('[data-testid="overlay-panel"]');
  if (!panel) return null;
  const box = panel.getBoundingClientRect();
  const top = panel.querySelector('header').getBoundingClientRect().bottom;
  const bottom = panel.querySelector('footer').getBoundingClientRect().top;
  return { x: Math.ceil(box.left) + 12, y: Math.ceil(top) + 4, width: 48, height: Math.floor(bottom - top) - 8 };
})())js";

TEST_F(OverlayStackingE2E, TheTranscriptPanelShowsItsOwnSurfaceOverAnotherProgramsWindow) {
  const int inspector_port = free_port();
  auto env = program_environment(home_);
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port);
  ChildProcess app({program().string()}, env, home_ / "program.out");
  ASSERT_TRUE(shown_main_window(app)) << log();
  const auto overlay = x_->find(app.pid(), "Tessaran Overlay");
  ASSERT_TRUE(overlay);
  auto page = tessaran::bench::PageSession::open(
      inspector_port, [](const std::string& url) { return url.find("view=overlay") != std::string::npos; }, "overlay");
  std::vector<std::unique_ptr<ChildProcess>> other_programs;
  const auto other = open_other_window(other_programs);
  ASSERT_TRUE(other);

  for (const std::string theme : {"light", "dark"}) {
    // The theme stored as the settings screen stores it; the overlay reads it as it loads.
    try {
      page.evaluate("(window.__earlier = true, localStorage.setItem('tessaran-theme', '" + theme +
                    "'), setTimeout(() => location.reload(), 0), true)");
    } catch (const std::exception&) {
      // the answer lost to the reload
    }
    // The reloaded overlay, back to its idle strip.
    ASSERT_TRUE(eventually([&] {
      try {
        return page.evaluate("!window.__earlier && !!document.querySelector('[data-testid=\"overlay-app\"]')").get<bool>() &&
               x_->geometry(*overlay).height <= 40;
      } catch (const std::exception&) {
        return false;  // between the two documents
      }
    }, 30s)) << theme;
    // The command bar (Alt+Space), then its transcript panel (Alt+T), above the other window.
    ASSERT_TRUE(key("alt+space"));
    ASSERT_TRUE(eventually([&] { return x_->viewable(*overlay) && x_->geometry(*overlay).height > 40; }, 20s)) << theme;
    ASSERT_TRUE(key("alt+t"));
    ASSERT_TRUE(eventually([&] { return x_->geometry(*overlay).height > 200; }, 20s)) << theme;
    ASSERT_TRUE(eventually([&] { return above(*overlay, *other); }, 20s)) << theme << ": " << stacking(0, *overlay, *other);
    nlohmann::json body;
    ASSERT_TRUE(eventually([&] { return (body = page.evaluate(kPanelBody)).is_object() && body["height"].get<int>() > 40; }, 20s))
        << theme << ": " << body.dump();
    const auto g = x_->geometry(*overlay);
    const X11Probe::Rect band{g.x + body["x"].get<int>(), g.y + body["y"].get<int>(), body["width"].get<int>(), body["height"].get<int>()};
    const auto covered = x_->geometry(*other);
    ASSERT_TRUE(band.x >= covered.x && band.y >= covered.y && band.x + band.width <= covered.x + covered.width &&
                band.y + band.height <= covered.y + covered.height)
        << theme << ": the panel does not lie over the other window";
    // Once painted, every pixel of the band is the panel's surface.
    int off = 0, total = 0;
    const bool opaque = eventually([&] {
      const Shot shot = Shot::grab(*x_, band);
      total = int(shot.rgb.size());
      off = total - shot.find({kPanelSurface}).count;
      return total > 0 && off == 0;
    }, 10s, 100ms);
    screenshot("overlay-panel-over-another-program-" + theme + ".png");
    EXPECT_TRUE(opaque) << theme << ": " << off << " of " << total << " pixels under the panel's body are not its surface";
  }
}

}  // namespace
