// The real program's waits on the backend end in something the user can act on: an
// account record that cannot be read at the start is told in the shell with 再試行, and
// a chat answer that is no event stream, or that never comes, ends as a failed answer
// whose 再試行 asks again. The stand-in breaks or holds the routes.
#include "fakes/local_service.h"
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"
#include "screen.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;

namespace {

constexpr unsigned kError = 0xFF3B30;  // the failure's text, icon and button

class WaitsE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_desktop()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("waits"));
    ASSERT_TRUE(start_desktop());
  }

  // Starts the program and signs in; the main window once the shell shows (it reads
  // the orb theme as soon as it opens).
  std::optional<X11Probe::Rect> signed_in_shell(ChildProcess& app) {
    const auto window = shown_main_window(app);
    if (!window || !click_google_sign_in(*x_, app.pid(), *window)) return std::nullopt;
    if (!eventually([&] { return !requests("GET", "/system/orb-theme").empty(); }, 60s)) return std::nullopt;
    return x_->geometry(*window);
  }

  // The failure's pixels in `area`.
  Shot::Found failure_in(const X11Probe::Rect& area) const { return Shot::grab(*x_, area).find({kError}); }
  bool failure_shown(const X11Probe::Rect& area) const { return failure_in(area).count >= 150; }
  bool failure_gone(const X11Probe::Rect& area) const { return failure_in(area).count < 20; }
};

TEST_F(WaitsE2E, AnAccountRecordThatCannotBeReadIsToldInTheShellAndReadAgainOnRetry) {
  service_->post("/__control", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}},
                                {"script", json::array({{{"method", "GET"}, {"path", "/users/me"}, {"status", 500},
                                                         {"body", {{"error", "down"}}}, {"times", 1}}})}});
  ChildProcess app({program().string()}, program_environment(home_), home_ / "program.out");
  const auto g = signed_in_shell(app);
  ASSERT_TRUE(g) << "no shell; log:\n" << log();
  // The failure stands below the top bar across the window, over the sidebar too (the
  // section's own banners, such as a failed speech-model download, lie beside it).
  const X11Probe::Rect left{g->x + 10, g->y + 40, 190, 160};
  ASSERT_TRUE(eventually([&] { return failure_shown(left); }, 30s, 200ms)) << "no failure in the shell";
  screenshot("waits-real-account-failure.png");
  const size_t reads = requests("GET", "/users/me").size();

  // 再試行 is the failure's right end, on its first line.
  const Shot side = Shot::grab(*x_, left);
  int first_line = -1;
  for (int y = 0; y < side.height && first_line < 0; ++y)
    for (int x = 0; x < side.width && first_line < 0; ++x)
      if (side.matches(x, y, {kError})) first_line = side.y0 + y + 8;
  ASSERT_GE(first_line, 0);
  const Shot row = Shot::grab(*x_, {g->x, first_line - 8, g->width, 16});
  int button_right = -1;
  for (int x = row.width - 1; x >= 0 && button_right < 0; --x)
    for (int y = 0; y < row.height; ++y)
      if (row.matches(x, y, {kError})) {
        button_right = row.x0 + x;
        break;
      }
  ASSERT_GE(button_right, 0);
  ASSERT_TRUE(click_at(button_right - 14, first_line));
  ASSERT_TRUE(eventually([&] { return requests("GET", "/users/me").size() > reads; }, 30s)) << "再試行 read nothing";
  EXPECT_TRUE(eventually([&] { return failure_gone(left); }, 30s, 200ms)) << "the failure stayed after the record was read";
}

TEST_F(WaitsE2E, AChatAnswerThatIsNoEventStreamOrNeverComesEndsAsAFailedAnswerWhoseRetryAsksAgain) {
  // The first answer is an HTML page, the second is held (the proxy ends it), the third is the stand-in's.
  service_->post("/__control",
                 {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}},
                  {"script", json::array({{{"method", "POST"}, {"path", "/v1/chat/stream"}, {"status", 200},
                                           {"contentType", "text/html"}, {"body", "<html><body>Service Unavailable</body></html>"},
                                           {"times", 1}},
                                          {{"method", "POST"}, {"path", "/v1/chat/stream"}, {"hold", "chat"}, {"times", 1}}})}});
  ChildProcess app({program().string()}, program_environment(home_), home_ / "program.out");
  const auto g = signed_in_shell(app);
  ASSERT_TRUE(g) << "no shell; log:\n" << log();
  const size_t recent = requests("GET", "/sessions").size();
  ASSERT_TRUE(key("ctrl+3"));
  // The AI section reads the recent sessions when it opens; its question field has the focus.
  ASSERT_TRUE(eventually([&] { return requests("GET", "/sessions").size() > recent; }, 30s)) << "no AI section";
  ASSERT_EQ(std::system("xdotool type --delay 40 'hello'"), 0);
  ASSERT_TRUE(key("Return"));
  const auto asked = [&](size_t n) {
    return eventually([&] { return requests("POST", "/v1/chat/stream").size() >= n; }, 30s);
  };
  ASSERT_TRUE(asked(1)) << "the question was not sent; log:\n" << log();

  // The messages: below the section's header and its banners, left of the side panel.
  const X11Probe::Rect messages{g->x + 220, g->y + 180, g->width - 490, g->height - 330};
  ASSERT_TRUE(eventually([&] { return failure_shown(messages); }, 30s, 200ms)) << "the HTML reply showed no failure";
  screenshot("waits-real-chat-unreadable.png");

  // 再試行: from the question field the focus goes back to it.
  const auto retry = [&] {
    return click_at(g->x + 400, g->y + g->height - 70) && key("shift+Tab") && key("Return");
  };
  ASSERT_TRUE(retry());
  ASSERT_TRUE(asked(2)) << "再試行 asked nothing";
  ASSERT_TRUE(eventually([&] { return failure_gone(messages); }, 30s, 200ms));
  // That answer never comes: the proxy ends it once no byte came for 30 s, and says so.
  ASSERT_TRUE(eventually([&] { return failure_shown(messages); }, 150s, 500ms)) << "no failure for the answer that never came";
  screenshot("waits-real-chat-no-answer.png");
  EXPECT_EQ(logged("ended: transfer stalled: no data for 30 s"), 1) << log();

  ASSERT_TRUE(retry());
  ASSERT_TRUE(asked(3)) << "the second 再試行 asked nothing";
  EXPECT_TRUE(eventually([&] { return failure_gone(messages); }, 30s, 200ms)) << "the stand-in's answer did not replace the failure";
  service_->post("/__control", {{"release", true}});
}

}  // namespace
