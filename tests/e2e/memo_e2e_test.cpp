// The memo of a session in the real program: Ctrl+S saves the notes while the memo
// tab is shown, although the menu's "サイドバーを切替" has the same key; away from the
// memo the key is the menu's again and the sidebar folds. The program signs in and
// opens a session of the stand-in through the search palette.
#include "fakes/local_service.h"
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"
#include "screen.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;

namespace {

class MemoE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_desktop()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("memo"));
    ASSERT_TRUE(start_desktop());
  }
};

TEST_F(MemoE2E, CtrlSSavesTheMemoWhileItsTabIsShownAndElsewhereFoldsTheSidebar) {
  service_->post("/__control", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}},
                                {"seed", {{"sessions", json::array({{{"owner", kGoogleUid}, {"id", "s-memo"},
                                                                     {"title", "Memo check"}, {"mode", "meeting"},
                                                                     {"audioSeconds", 2}}})}}}});
  ChildProcess app({program().string()}, tessaran::testing::program_environment(home_), home_ / "program.out");
  const auto window = shown_main_window(app);
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(tessaran::testing::click_google_sign_in(*x_, app.pid(), *window)) << "no sign-in screen";
  ASSERT_TRUE(eventually([&] { return !requests("GET", "/system/orb-theme").empty(); }, 30s)) << log();
  const auto g = x_->geometry(*window);
  // The sidebar's section list once the home screen shows (its round teal record
  // button) and the list holds still: a fold redraws it.
  ASSERT_TRUE(eventually([&] { return Shot::grab(*x_, g).band(kTeal, 40).rows >= 80; }, 30s, 100ms))
      << "the home screen did not show";
  const X11Probe::Rect sidebar{g.x + 10, g.y + 120, 140, 300};
  std::vector<unsigned> shown;
  ASSERT_TRUE(eventually([&] {
    std::vector<unsigned> now = Shot::grab(*x_, sidebar).rgb;
    const bool drawn = std::adjacent_find(now.begin(), now.end(), std::not_equal_to<>()) != now.end();
    const bool still = drawn && now == shown;
    shown = std::move(now);
    return still;
  }, 20s, 500ms)) << "the sidebar did not hold still";
  auto sidebar_changed = [&] {
    const std::vector<unsigned> now = Shot::grab(*x_, sidebar).rgb;
    int n = 0;
    for (size_t i = 0; i < now.size() && i < shown.size(); ++i) n += !Shot::near(now[i], shown[i]);
    return n > 500;
  };

  const auto play = open_session(g, "Memo", "memo-real-not-opened.png");
  ASSERT_TRUE(play) << "the detail did not open";
  // The tabs lie 91 px below the player's play button: 要約, 文字起こし, メモ, テスト.
  const int tab_y = play->y + 91;
  ASSERT_TRUE(click_at(play->x + 159, tab_y));
  // The notes field under the tab bar.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(click_at(play->x + 100, tab_y + 150));
  // On a busy machine the first letters can reach the page before the field has the
  // focus: the text is typed again over a selection of all until a save holds it whole.
  const json typed = {{"notes", "next steps"}};
  size_t saves = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      ASSERT_TRUE(key("ctrl+a"));
    }
    ASSERT_EQ(std::system("xdotool type --delay 40 'next steps'"), 0);
    ASSERT_TRUE(key("ctrl+s"));
    ASSERT_TRUE(eventually([&] { return requests("PATCH", "/sessions/s-memo/notes").size() > saves; }, 10s))
        << "Ctrl+S did not save the memo";
    saves = requests("PATCH", "/sessions/s-memo/notes").size();
    if (requests("PATCH", "/sessions/s-memo/notes").back()["json"] == typed) break;
  }
  EXPECT_EQ(requests("PATCH", "/sessions/s-memo/notes").back()["json"], typed);
  std::this_thread::sleep_for(500ms);
  screenshot("memo-real-saved.png");
  EXPECT_FALSE(sidebar_changed()) << "the sidebar folded";

  // On the summary tab the key is the menu's: the sidebar folds, nothing is saved.
  ASSERT_TRUE(click_at(play->x + 15, tab_y));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(key("ctrl+s"));
  EXPECT_TRUE(eventually(sidebar_changed, 10s, 100ms)) << "the sidebar did not fold";
  screenshot("memo-real-sidebar-folded.png");
  EXPECT_EQ(requests("PATCH", "/sessions/s-memo/notes").size(), saves);
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

}  // namespace
