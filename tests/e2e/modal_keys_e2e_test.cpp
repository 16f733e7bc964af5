// The keys of the real program's application menu and the page's open dialogs: under
// the folder question no shortcut of the menu or the page acts, but quitting, and
// quitting by key works while the page's script is busy. The program signs in against
// the stand-in; its page is read and driven through WebKit's remote inspector, the
// keys are pressed on the X server as a user would.
#include "fakes/fake_llama_server/running.h"
#include "fakes/local_service.h"
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"
#include "x11_probe.h"
#include "../../bench/program/page_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;

namespace {

// Every menu-event and every key the page is given, from now on.
constexpr const char* kRecordMenuAndKeys = R"js(new Promise((done) => {
  window.__seen = { menu: [], keys: [] };
  addEventListener('keydown', (e) => { if (e.key !== 'Control' && e.key !== 'Shift') window.__seen.keys.push(e.key); }, true);
  window.__TESSARAN__.listen('menu-event', (e) => window.__seen.menu.push(e.payload)).then(() => done(true));
}))js";

// What the keys could have changed behind the dialog.
constexpr const char* kState = R"js(({
  dialog: !!document.querySelector('[data-testid="save-to-folder-dialog"]'),
  dialogs: document.querySelectorAll('[role="dialog"]').length,
  pane: !!document.querySelector('[data-testid="detail-pane"]'),
  section: document.querySelector('[data-testid="sidebar"] [aria-current="page"]')?.textContent ?? null,
  menu: window.__seen.menu,
  keys: window.__seen.keys.length,
}))js";

// Opens the seeded session beside the sessions list and asks its folder question, as
// a right click on its row in that list does.
constexpr const char* kAskFolderQuestion = R"js(new Promise((done, fail) => {
  const end = Date.now() + 30000;
  const look = () => {
    if (document.querySelector('[data-testid="save-to-folder-dialog"]')) return done(true);
    const row = document.querySelector('[data-testid="session-row"][data-session-id="s-keys"]');
    if (row) row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    const card = [...document.querySelectorAll('[data-testid="session-card"]')].find((c) => c.textContent.includes('Folder keys'));
    if (!row && card) card.click();
    if (Date.now() > end) return fail(new Error('no folder question'));
    setTimeout(look, 200);
  };
  look();
}))js";

class ModalKeysE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_desktop()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("modal-keys"));
    ASSERT_TRUE(start_desktop());
    service_->post("/__control", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}},
                                  {"seed", {{"sessions", json::array({{{"owner", kGoogleUid}, {"id", "s-keys"},
                                                                       {"title", "Folder keys"}, {"mode", "meeting"},
                                                                       {"audioSeconds", 2}}})}}}});
  }

  // The program, signed in, with its main window active and its page at the inspector.
  void start() {
    auto env = program_environment(home_);
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
    window_ = start_signed_in(app_, env);
    ASSERT_TRUE(window_);
    page_.emplace(tessaran::bench::PageSession::open(
        inspector_port_, [](const std::string& url) { return url.find("view=overlay") == std::string::npos; },
        "main window"));
    if (x_->active_window() != *window_) std::system(("xdotool windowactivate " + std::to_string(*window_)).c_str());
    ASSERT_TRUE(eventually([&] { return x_->active_window() == *window_; }, 10s));
  }

  bool ended() {
    return eventually([&] { return !app_->alive(); }, 45s);
  }

  const int inspector_port_ = free_port();
  std::optional<ChildProcess> app_;
  std::optional<Window> window_;
  std::optional<tessaran::bench::PageSession> page_;
};

TEST_F(ModalKeysE2E, UnderTheFolderQuestionNoShortcutOfTheMenuOrThePageActsButQuitting) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(key("ctrl+2"));
  ASSERT_TRUE(page_->evaluate(kAskFolderQuestion).get<bool>());
  ASSERT_TRUE(page_->evaluate(kRecordMenuAndKeys).get<bool>());
  const json before = page_->evaluate(kState);
  ASSERT_EQ(before["dialog"], true) << before.dump();
  ASSERT_EQ(before["pane"], true) << before.dump();
  ASSERT_EQ(before["section"], "ライブラリCtrl+2") << before.dump();
  const size_t posts = requests("POST", "/sessions").size();

  // Every accelerator of the menu, and the page's own Ctrl+8.
  const std::vector<std::string> keys = {"ctrl+n", "ctrl+shift+n", "ctrl+o", "ctrl+w", "ctrl+s", "ctrl+k", "ctrl+1",
                                         "ctrl+2", "ctrl+3", "ctrl+4", "ctrl+5", "ctrl+6", "ctrl+7", "ctrl+8",
                                         "ctrl+comma", "ctrl+slash"};
  for (const auto& k : keys) ASSERT_TRUE(key(k)) << k;
  // The page has had each; a key it leaves alone would reach the menu right after.
  json after;
  ASSERT_TRUE(eventually([&] { return (after = page_->evaluate(kState))["keys"] == keys.size(); }, 20s)) << after.dump();
  std::this_thread::sleep_for(2s);
  after = page_->evaluate(kState);
  screenshot("modal-keys-under-the-folder-question.png");
  EXPECT_EQ(after["menu"], json::array()) << after.dump();
  EXPECT_EQ(after["dialog"], true);
  EXPECT_EQ(after["dialogs"], 1) << "a palette or guide opened over the question";
  EXPECT_EQ(after["pane"], true) << "the pane behind the question closed";
  EXPECT_EQ(after["section"], "ライブラリCtrl+2") << "the section behind the question changed";
  EXPECT_EQ(requests("POST", "/sessions").size(), posts) << "a recording started behind the question";

  // Quitting still works (no tray here: the program ends).
  ASSERT_TRUE(key("ctrl+q"));
  EXPECT_TRUE(ended()) << "Ctrl+Q did not end the program; log:\n" << log();
}

TEST_F(ModalKeysE2E, CtrlQEndsTheProgramWhileThePagesScriptIsBusy) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The page never answers for a key again. One evaluation, not awaited: with an
  // awaited one the loop could start before the inspector's second answer.
  ASSERT_EQ(page_->run("setTimeout(() => { for (;;) {} }, 0), true"), true);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(key("ctrl+q"));
  EXPECT_TRUE(ended()) << "Ctrl+Q did not end the program; log:\n" << log();
}

}  // namespace
