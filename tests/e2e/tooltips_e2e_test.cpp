// The tooltips of the real program's page: a control's title shows as a tooltip on
// hover, and one that the web engine names only after the press (it answers the
// pointer's move late) does not show over what the press opened while the pointer
// stays still. The web process is held still from the move to the press, so that the
// engine answers the move after the press however fast the machine is.
#include "fakes/fake_llama_server/running.h"
#include "fakes/local_service.h"
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"
#include "x11_probe.h"
#include "../../bench/program/page_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;
using tessaran::testing::Window;  // not the X11 type

namespace {

constexpr const char* kHeld = "[shell] main: no tooltip until the pointer moves after a press";

// The web process of the program `pid` (both windows share one), or -1.
pid_t web_process_of(pid_t pid) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == pid && line.substr(open + 1, close - open - 1) == "WebKitWebProces") return std::stoi(line.substr(0, open));
  }
  return -1;
}

class TooltipsE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_desktop()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("tooltips"));
    ASSERT_TRUE(start_desktop());
    service_->post("/__control", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}}});
    auto env = program_environment(home_);
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port_);
    env["TESSARAN_LOG"] = "info,tessaran_desktop_lib::shell=debug";
    window_ = start_signed_in(app_, env);
    ASSERT_TRUE(window_);
    page_.emplace(tessaran::bench::PageSession::open(
        port_, [](const std::string& url) { return url.find("view=overlay") == std::string::npos; }, "main window"));
  }

  // The middle of the first element `selector` finds, on the screen; the page fills the
  // window below its menu bar.
  std::optional<std::pair<int, int>> middle_of(const std::string& selector) {
    const json r = page_->evaluate("(() => { const e = document.querySelector(" + json(selector).dump() +
                                   "); if (!e) return null; const b = e.getBoundingClientRect();"
                                   " return [b.left + b.width / 2, b.top + b.height / 2, innerHeight]; })()");
    if (!r.is_array()) return std::nullopt;
    const auto g = x_->geometry(*window_);
    return std::make_pair(g.x + int(r[0].get<double>()), g.y + g.height - r[2].get<int>() + int(r[1].get<double>()));
  }
  static bool move_to(int x, int y) {
    return std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)).c_str()) == 0;
  }
  bool shows(const std::string& selector) {
    return page_->evaluate("!!document.querySelector(" + json(selector).dump() + ")").get<bool>();
  }

  // Clicks `control` with the web process held from the pointer's move on to it until
  // after the press; then waits for `opened` and for the shell to have refused the
  // tooltip the engine named late (a screenshot `shot` then). True when no tooltip shows.
  ::testing::AssertionResult click_with_late_tooltip(const std::string& control, const std::string& opened,
                                                     const std::string& shot) {
    const auto at = middle_of(control);
    if (!at) return ::testing::AssertionFailure() << "no " << control;
    const pid_t web = web_process_of(app_->pid());
    if (web <= 0) return ::testing::AssertionFailure() << "no web process";
    const int held_before = logged(kHeld);
    if (::kill(web, SIGSTOP) != 0) return ::testing::AssertionFailure() << "SIGSTOP";
    const bool clicked = move_to(at->first, at->second) && std::system("xdotool click 1") == 0;
    ::kill(web, SIGCONT);
    if (!clicked) return ::testing::AssertionFailure() << "xdotool";
    if (!eventually([&] { return shows(opened); }, 20s)) return ::testing::AssertionFailure() << opened << " did not open";
    if (!eventually([&] { return logged(kHeld) > held_before || !x_->tooltips().empty(); }, 20s))
      return ::testing::AssertionFailure() << "the engine named no tooltip after the press";
    screenshot(shot);
    if (!x_->tooltips().empty()) return ::testing::AssertionFailure() << "a tooltip shows over " << opened;
    return ::testing::AssertionSuccess();
  }

  const int port_ = free_port();
  std::optional<ChildProcess> app_;
  std::optional<Window> window_;
  std::optional<tessaran::bench::PageSession> page_;
};

TEST_F(TooltipsE2E, ATooltipShowsOnHoverButNotOverWhatThePressOpened) {
  const std::string guide = R"([title="機能ガイド"])";
  // Resting on the guide button shows its tooltip; leaving it hides it.
  const auto at = middle_of(guide);
  ASSERT_TRUE(at);
  ASSERT_TRUE(move_to(at->first, at->second));
  EXPECT_TRUE(eventually([&] { return !x_->tooltips().empty(); }, 20s)) << "no tooltip on the guide button";
  ASSERT_TRUE(move_to(at->first - 400, at->second + 300));
  ASSERT_TRUE(eventually([&] { return x_->tooltips().empty(); }, 20s));

  // The guide opened by a press that came before the engine named the tooltip.
  EXPECT_TRUE(click_with_late_tooltip(guide, R"([data-testid="feature-guide"])", "tooltip-guide-opened.png"));
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(eventually([&] { return !shows(R"([data-testid="feature-guide"])"); }, 20s));

  // The library's new-folder button opens its field below itself.
  ASSERT_TRUE(key("ctrl+2"));
  const std::string new_folder = R"([data-testid="directory-panel"] button[title="新しいフォルダを作成"])";
  ASSERT_TRUE(eventually([&] { return shows(new_folder); }, 20s));
  EXPECT_TRUE(click_with_late_tooltip(new_folder, R"([data-testid="directory-panel"] input[aria-label="フォルダ名"])",
                                      "tooltip-new-folder-opened.png"));
}

}  // namespace
