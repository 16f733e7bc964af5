// Two accounts on one login of the desktop, in the real program: what A typed and asked
// (a memo draft on a session A shares with B, a conversation in the AI chat) reaches B
// neither on the screen nor, as history, the backend under B's account once A has
// signed out and B signed in; B, a viewer, reads the saved notes and cannot type over
// them. A's sign-out, asked first, removes A's draft: A, signing in again, finds the
// notes saved meanwhile on another device and no draft. A draft A then leaves open while
// the notes change again elsewhere is shown beside them, and nothing is saved until A
// chooses. The page is driven and read through WebKit's remote inspector; the memo is
// typed with real keys.
#include "fakes/fake_llama_server/running.h"
#include "fakes/local_service.h"
#include "child_process.h"
#include "net/http.h"
#include "private_desktop.h"
#include "program_case.h"
#include "screen.h"
#include "x11_probe.h"
#include "../../bench/program/page_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;

namespace {

constexpr const char* kAppleUid = "apple-000123.apple";  // the account the stand-in makes of the Apple sign-in
constexpr const char* kSaved = "saved notes";
constexpr const char* kDraft = "saved notes - draft by A";
constexpr const char* kElsewhere = "notes from another device";
constexpr const char* kSecondDraft = "notes from another device - A again";
constexpr const char* kLater = "notes saved later elsewhere";
constexpr const char* kQuestion = "Alphaの決定事項は？";

// Steps on the main window's page, on the helpers of the benchmarks' hour.js, as a
// user would take them: buttons clicked, fields filled. `(kSteps).name(args)` runs one
// and answers what it saw, or throws with what it waited for in vain.
constexpr const char* kSteps = R"js((() => {
  const { $, $$, label, button, until, click, fill, enter, section, allSessions, openSession, tab, pane } = window.__hour.page;
  const field = () => $('textarea[aria-label="メモ"]');
  const memo = () => {
    const f = field();
    return {
      value: f.value, readOnly: f.readOnly, unsaved: !!$('[data-testid="memo-unsaved"]'),
      newerSaved: $('[data-testid="memo-newer-saved"]')?.textContent ?? null,
      canSave: !!$$('button', pane()).find((b) => label(b).startsWith('保存 (')),
    };
  };
  return {
    async signIn(name) {
      await click(name);
      await until('the shell', () => $('[data-testid="sidebar"]'), 60000);
      return 'ok';
    },
    // The sign-out; with `drafts`, the question about them is answered by removing them.
    async signOut(drafts) {
      await section('設定');
      await click('ログアウト');
      let asked = null;
      if (drafts) {
        const q = await until('the question about the drafts', () => $('[role="alertdialog"]'));
        asked = q.textContent;
        await click('下書きを削除してログアウト', q);
      }
      await until('the sign-in screen', () => button('Googleでログイン'), 30000);
      return asked;
    },
    async openMemo(id) {
      await allSessions();
      await openSession(id);
      await tab('メモ');
      await until('the memo field', () => field());
      return memo();
    },
    memo,
    async closeSession() {
      await click('閉じる', pane());
      await until('the detail pane to close', () => !pane());
      return 'ok';
    },
    focusMemoEnd() {
      const f = field();
      f.focus();
      f.setSelectionRange(f.value.length, f.value.length);
      return document.activeElement === f;
    },
    choose(name) {
      return click(name, $('[data-testid="memo-conflict"]'));
    },
    toast() {
      return $('[data-testid="detail-toast"]')?.textContent ?? '';
    },
    async ask(question) {
      await section('AI');
      const q = await until('the question field', () => $('[aria-label="質問"]'));
      fill(q, question);
      enter(q);
      await until('the answer', () => $$('[data-testid="chat-messages"] [data-role="assistant"]').length > 0);
      await until('the answer to end', () => !$('[role="status"][aria-label="応答を待っています"]'), 60000);
      return 'ok';
    },
    async chatShown() {
      await section('AI');
      await until('the recent sessions', () => $('main')?.innerText.includes('Shared plan'));
      return $('main').innerText;
    },
  };
})())js";

class AccountsE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_desktop()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("accounts"));
    ASSERT_TRUE(start_desktop());
  }

  std::map<std::string, std::string> program_env() const {
    auto env = program_environment(home_);
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
    return env;
  }

  // One step of kSteps in the main window's page (hour.js loaded there first); its answer.
  json step(const std::string& call) {
    if (!page_)
      page_.emplace(tessaran::bench::PageSession::open(
          inspector_port_, [](const std::string& url) { return url.find("view=overlay") == std::string::npos; },
          "main window"));
    static const std::string hour =
        json(read_file(std::filesystem::path(std::getenv("TESSARAN_SOURCE_DIR")) / "bench" / "program" / "hour.js")).dump();
    page_->evaluate("window.__hour ? 0 : eval(" + hour + ")");
    return page_->evaluate(std::string(kSteps) + "." + call);
  }

  // The requests of `uid` to `path` with `method`, oldest first.
  std::vector<json> requests_of(const std::string& uid, const std::string& method, const std::string& path) const {
    std::vector<json> out;
    const json recorded = backend();
    for (auto& r : recorded["requests"])
      if (r["method"] == method && r["path"] == path && r["uid"] == uid) out.push_back(r);
    return out;
  }

  // Types `text` at the end of the memo with real keys until the memo reads `whole`
  // (on a busy machine letters can come before the field has the focus: then the
  // whole is typed again over a selection of all); the memo then.
  json type_into_memo(const std::string& text, const std::string& whole) {
    json memo;
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_TRUE(step("focusMemoEnd()").get<bool>());
      if (attempt > 0) key("ctrl+a");
      EXPECT_EQ(std::system(("xdotool type --delay 40 '" + (attempt > 0 ? whole : text) + "'").c_str()), 0);
      if (eventually([&] { return (memo = step("memo()"))["value"] == whole; }, 5s, 200ms)) return memo;
      if (memo["readOnly"] == true) return memo;
    }
    return memo;
  }

  const int inspector_port_ = free_port();
  std::optional<tessaran::bench::PageSession> page_;
};

TEST_F(AccountsE2E, WhatOneAccountTypedAndAskedIsNeitherShownNorSentUnderTheNextAndItsDraftsGoWithItsSignOut) {
  const std::string shared_notes = "/sessions/s-shared/notes";
  service_->post("/__control",
                 {{"users", {{kGoogleUid, {{"username", "user_a"}, {"hasUsername", true}}},
                             {kAppleUid, {{"username", "user_b"}, {"hasUsername", true}}}}},
                  {"tokens", {{"other-device-of-a", kGoogleUid}}},
                  {"seed", {{"sessions", json::array({{{"owner", kGoogleUid}, {"id", "s-shared"}, {"title", "Shared plan"},
                                                       {"mode", "meeting"}, {"notes", kSaved},
                                                       {"members", json::array({{{"uid", kAppleUid}, {"role", "viewer"}}})}},
                                                      {{"owner", kGoogleUid}, {"id", "s-alpha"}, {"title", "Alpha private"},
                                                       {"mode", "meeting"}}})}}}});
  ChildProcess app({program().string()}, program_env(), home_ / "program.out");
  const auto window = shown_main_window(app);
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(click_google_sign_in(*x_, app.pid(), *window)) << "no sign-in screen";
  ASSERT_TRUE(eventually([&] { return !requests("GET", "/system/orb-theme").empty(); }, 30s)) << log();

  // A types a draft over the saved notes and asks the chat about A's own session.
  json memo = step("openMemo('s-shared')");
  EXPECT_EQ(memo["value"], kSaved);
  EXPECT_EQ(memo["unsaved"], false);
  memo = type_into_memo(" - draft by A", kDraft);
  ASSERT_EQ(memo["value"], kDraft) << "the draft was not typed";
  EXPECT_EQ(memo["unsaved"], true);
  screenshot("accounts-real-a-draft.png");
  step("ask('" + std::string(kQuestion) + "')");
  ASSERT_EQ(requests("POST", "/v1/chat/stream").size(), 1u);
  ASSERT_NE(step("chatShown()").get<std::string>().find("Alpha"), std::string::npos) << "A's conversation names A's session";
  EXPECT_NE(step("signOut(true)").get<std::string>().find("保存していないメモの下書き"), std::string::npos);

  // B, a viewer of the session, signs in on the same login.
  step("signIn('Appleでログイン')");
  memo = step("openMemo('s-shared')");
  EXPECT_EQ(memo["value"], kSaved) << "B sees A's draft";
  EXPECT_EQ(memo["readOnly"], true);
  EXPECT_EQ(memo["unsaved"], false);
  EXPECT_EQ(memo["canSave"], false);
  memo = type_into_memo(" B", std::string(kSaved) + " B");
  EXPECT_EQ(memo["value"], kSaved) << "B typed over the notes";
  key("ctrl+s");
  std::this_thread::sleep_for(1s);
  screenshot("accounts-real-b-viewer-memo.png");
  const std::string chat = step("chatShown()").get<std::string>();
  EXPECT_EQ(chat.find("Alpha"), std::string::npos) << "B's chat shows A's conversation or sessions:\n" << chat;
  step("ask('Bの質問')");
  const auto asked = requests_of(kAppleUid, "POST", "/v1/chat/stream");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["json"]["history"], json::array()) << asked[0]["json"].dump();
  EXPECT_EQ(asked[0]["json"].dump().find("Alpha"), std::string::npos) << asked[0]["json"].dump();
  EXPECT_EQ(asked[0]["json"].dump().find("s-alpha"), std::string::npos) << asked[0]["json"].dump();
  EXPECT_TRUE(requests_of(kAppleUid, "PATCH", shared_notes).empty());
  screenshot("accounts-real-b-chat.png");
  EXPECT_TRUE(step("signOut(false)").is_null());

  // Meanwhile A saves other notes on another device.
  const auto save_elsewhere = [&](const char* notes) {
    tessaran::http::Request patch;
    patch.method = "PATCH";
    patch.url = service_->origin() + shared_notes;
    patch.headers = {{"Authorization", "Bearer other-device-of-a"}, {"Content-Type", "application/json"}};
    patch.body = json({{"notes", notes}}).dump();
    auto patched = tessaran::http::send(patch);
    return patched && patched.value().status == 200;
  };
  ASSERT_TRUE(save_elsewhere(kElsewhere));

  // A, back, finds the saved notes and no draft, neither A's nor B's text.
  step("signIn('Googleでログイン')");
  memo = step("openMemo('s-shared')");
  EXPECT_EQ(memo["value"], kElsewhere);
  EXPECT_EQ(memo["unsaved"], false);
  EXPECT_TRUE(memo["newerSaved"].is_null());
  EXPECT_EQ(requests("PATCH", shared_notes).size(), 1u);

  // A types again and closes the session; the notes change elsewhere: A's draft is shown
  // beside them and nothing is saved until A chooses.
  memo = type_into_memo(" - A again", kSecondDraft);
  ASSERT_EQ(memo["value"], kSecondDraft) << "the draft was not typed";
  step("closeSession()");
  ASSERT_TRUE(save_elsewhere(kLater));
  memo = step("openMemo('s-shared')");
  EXPECT_EQ(memo["value"], kSecondDraft);
  EXPECT_EQ(memo["unsaved"], true);
  EXPECT_EQ(memo["newerSaved"], kLater);
  screenshot("accounts-real-a-choice.png");
  EXPECT_TRUE(step("focusMemoEnd()").get<bool>());
  key("ctrl+s");
  EXPECT_TRUE(eventually([&] { return step("toast()").get<std::string>().find("どちらを残すか") != std::string::npos; }, 10s));
  EXPECT_EQ(requests("PATCH", shared_notes).size(), 2u) << "saved over the newer notes without a choice";
  step("choose('下書きを残す')");
  EXPECT_TRUE(step("focusMemoEnd()").get<bool>());
  key("ctrl+s");
  ASSERT_TRUE(eventually([&] { return requests("PATCH", shared_notes).size() == 3; }, 10s));
  EXPECT_EQ(requests("PATCH", shared_notes).back()["json"], json({{"notes", kSecondDraft}}));
  EXPECT_TRUE(eventually([&] { return step("memo()")["unsaved"] == false; }, 10s));
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

}  // namespace
