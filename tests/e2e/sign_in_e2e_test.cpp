// The program itself signs in: a click on a button of the sign-in screen in its
// real window goes through the desktop's default browser (the stand-in of
// tests/fakes/default_browser, registered in private XDG folders and launched by
// GIO) and the local stand-in service, and the window ends in the application shell.
#include "fakes/local_service.h"
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"
#include "screen.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tessaran::testing;

namespace {

constexpr unsigned kLineGreen = 0x06C755;  // the LINE button, as wide as the other two
constexpr int kLineButtonPixels = 3000;     // of its face, about 320 x 46 px less the text

// How each sign-in button is found on the screen and what its flow leaves behind.
struct Provider {
  const char* name;
  std::vector<unsigned> colours;  // of the button's mark or face
  int min_pixels;                 // the sign-in screen counts as shown from this many on
  const char* first_page;         // the stand-in's page the browser is sent to
  const char* last_page;          // the heading of the listener's reply ("" for none)
  const char* identity_call;      // the identity service's sign-in endpoint
  const char* uid;                // the account the stand-in makes of it
  size_t code_exchanges;          // requests to the OAuth token endpoint
};

const Provider kProviders[] = {
    // The four colours of the Google mark (about 300 px at 20 x 20).
    {"google", {0x4285F4, 0x34A853, 0xFBBC05, 0xEA4335}, 100, "/oauth/o/oauth2/v2/auth", "ログイン成功",
     "signInWithIdp", "google-1001", 1},
    {"apple", {0x000000}, kLineButtonPixels, "/auth/apple/desktop", "ログイン成功", "signInWithIdp", "apple-000123.apple", 0},
    {"line", {kLineGreen}, kLineButtonPixels, "/auth/line/desktop", "", "signInWithCustomToken", "line-U4af4980629", 0},
};

class SignInE2E : public ProgramCase<::testing::TestWithParam<Provider>> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") ||
        std::system("command -v Xvfb xfwm4 xdotool dbus-run-session import node >/dev/null") != 0)
      GTEST_SKIP() << "needs the X test environment (scripts/test-env.sh)";
    ASSERT_TRUE(make_home("sign-in"));
    // The speech model at a route the stand-in does not serve: these cases only sign in.
    auto settings = nlohmann::json::parse(read_file(home_ / "settings.json"));
    settings["speech_model_url"] = service_->origin() + "/models/speech-model.tar.bz2";
    std::ofstream(home_ / "settings.json") << settings.dump();

    desktop_.emplace(std::vector<std::string>{"dbus-run-session", "--", "xfwm4", "--compositor=on"}, home_);
    ASSERT_TRUE(desktop_->ready()) << "no X server with a window manager: " << desktop_->failure();
    x_ = &desktop_->x();
  }

  std::map<std::string, std::string> program_env() const { return program_environment(home_); }
  // The first backend request of `uid` to `path`, as the stand-in logged it.
  std::optional<nlohmann::json> backend_request(const std::string& method, const std::string& path,
                                                const std::string& uid) const {
    const auto recorded = service_->get("/__control/backend");
    for (auto& r : recorded["requests"])
      if (r["method"] == method && r["path"] == path && r["uid"] == uid) return r;
    return std::nullopt;
  }

  // Waits for the sign-in screen on the program's window (a picture of it when `shoot`)
  // and clicks `p`'s button where no other window of the program lies over it. Returns
  // the window; a failed step ends the test with a fatal failure.
  std::optional<tessaran::testing::Window> click_sign_in(const Provider& p, ChildProcess& app, bool shoot) {
    std::optional<tessaran::testing::Window> shown;
    [&] {
      ASSERT_TRUE(eventually([&] { return log().find("[shell] main loaded tessaran://app/") != std::string::npos; }, 60s))
          << "the page did not load; log:\n" << log();
      auto window = x_->find(app.pid(), "Tessaran Desktop");
      ASSERT_TRUE(window);
      ASSERT_TRUE(eventually([&] { return x_->viewable(*window); }, 20s));

      // The sign-in screen, known by the LINE button's green (no other screen has it)
      // and found by the button's own colours.
      Shot::Found button, width;
      // Every look reads the whole window back: ten a second.
      ASSERT_TRUE(eventually([&] {
        Shot shot = Shot::grab(*x_, x_->geometry(*window));
        width = shot.find({kLineGreen});
        button = shot.find(p.colours);
        return width.count >= kLineButtonPixels && button.count >= p.min_pixels;
      }, 30s, 100ms)) << "no sign-in screen on the window (" << button.count << " pixels of the button)";
      if (shoot) screenshot(std::string("sign-in-real-") + p.name + "-before.png");
      EXPECT_FALSE(fs::exists(app_folder() / "credentials.json"));

      // A click on the button's row where no other window of the program lies over it.
      auto x = tessaran::testing::uncovered_x(*x_, x_->find(app.pid(), "Tessaran Overlay"), button.x, button.y,
                                              width.left + 8, width.right - 8);
      ASSERT_TRUE(x) << "the overlay covers the whole button";
      ASSERT_TRUE(tessaran::testing::click_at(*x, button.y));
      shown = window;
    }();
    return shown;
  }

};

TEST_P(SignInE2E, ButtonSignsInThroughTheDefaultBrowserAndOpensTheShell) {
  const Provider& p = GetParam();
  // The account already has a user name, so no onboarding stands between sign-in and shell.
  service_->post("/__control/backend", {{"users", {{p.uid, {{"username", "local_user"}, {"hasUsername", true}}}}}});

  ChildProcess app({program().string()}, program_env(), home_ / "program.out");
  auto window = click_sign_in(p, app, true);
  if (HasFatalFailure()) return;

  // The browser went through the stand-in's page to the loopback listener and got its reply.
  ASSERT_TRUE(eventually([&] { return read_file(home_ / "browser.log").find("PAGE ") != std::string::npos; }, 30s))
      << "the browser stand-in did not finish; browser log:\n" << read_file(home_ / "browser.log") << "\nlog:\n" << log();
  const std::string browser = read_file(home_ / "browser.log");
  EXPECT_EQ(browser.rfind("GET " + service_->origin() + p.first_page + " -> 302\nGET http://127.0.0.1:", 0), 0u)
      << browser;
  EXPECT_NE(browser.find("/ -> 200\nPAGE " + std::string(p.last_page) + "\n"), std::string::npos) << browser;
  EXPECT_EQ(browser.find("REFUSED"), std::string::npos) << browser;

  // The shell's own polling starts only when the gate lets it open: signed in,
  // bootstrapped, no onboarding.
  ASSERT_TRUE(eventually([&] { return backend_request("GET", "/system/orb-theme", p.uid).has_value(); }, 30s))
      << "the shell did not open; backend requests:\n" << service_->get("/__control/backend")["requests"].dump()
      << "\nlog:\n" << log();
  EXPECT_TRUE(backend_request("POST", "/users/bootstrap", p.uid));

  // On the wire: a Google code exchanged with the PKCE verifier, one identity sign-in.
  auto exchanges = service_->get("/__control/oauth/requests");
  ASSERT_EQ(exchanges.size(), p.code_exchanges) << exchanges.dump();
  for (auto& e : exchanges) {
    EXPECT_EQ(e["form"]["grant_type"], "authorization_code");
    EXPECT_EQ(e["form"]["code_verifier"].get<std::string>().size(), 43u);
    EXPECT_EQ(e["form"]["redirect_uri"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  }
  int sign_ins = 0;
  for (auto& r : service_->get("/__control/identity/requests")) sign_ins += r["path"] != "token";
  EXPECT_EQ(sign_ins, 1);
  EXPECT_EQ(service_->get("/__control/identity/requests")[0]["path"], p.identity_call);
  EXPECT_TRUE(fs::exists(app_folder() / "credentials.json"));
  EXPECT_EQ(log().find("Could not open the default browser"), std::string::npos) << log();

  // The sign-in screen has gone from the window.
  EXPECT_TRUE(eventually([&] { return Shot::grab(*x_, x_->geometry(*window)).find(p.colours).count < p.min_pixels; },
                         20s, 100ms));
  std::this_thread::sleep_for(1s);  // let the shell finish painting for the picture
  screenshot(std::string("sign-in-real-") + p.name + "-after.png");
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Providers, SignInE2E, ::testing::ValuesIn(kProviders),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's chat: a question typed into the AI section streams its answer from the
// stand-in through the native streaming proxy. The stream ends with a done that carries
// no text, so the answer the page keeps is exactly the tokens that came through, and the
// next question sends it back as history.
class ChatE2E : public SignInE2E {
 protected:
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  // Replaces what the focused field holds with `text` (ASCII), optionally sends it.
  static bool type(const std::string& text, bool send) {
    return run("xdotool key ctrl+a && xdotool type --delay 20 '" + text + "'" + (send ? " && xdotool key Return" : ""));
  }
  std::vector<nlohmann::json> requests(const std::string& path) const {
    std::vector<nlohmann::json> out;
    const auto recorded = service_->get("/__control/backend");
    for (auto& r : recorded["requests"])
      if (r["method"] == "POST" && r["path"] == path) out.push_back(r);
    return out;
  }
};

TEST_P(ChatE2E, AnAnswerStreamsFromTheStandInThroughTheNativeProxy) {
  const Provider& p = GetParam();
  service_->post("/__control/backend", {{"users", {{p.uid, {{"username", "local_user"}, {"hasUsername", true}}}}},
                                        {"chat", {{"end", "bare-done"}}}});
  ChildProcess app({program().string()}, program_env(), home_ / "program.out");
  auto window = click_sign_in(p, app, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return backend_request("GET", "/system/orb-theme", p.uid).has_value(); }, 30s))
      << "the shell did not open; log:\n" << log();

  // Ctrl+3 (the menu's accelerator) opens the AI section, whose question field takes the
  // focus; the field has it once typing there asks for candidate sessions.
  ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(*window) + " && xdotool key ctrl+3"));
  auto asked_candidates = [&](const std::string& text) {
    for (auto& r : requests("/v1/chat/candidates"))
      if (r["json"].value("message", "") == text) return true;
    return false;
  };
  bool focused = false;
  for (int attempt = 0; attempt < 10 && !focused; ++attempt)
    focused = type("hello", false) && eventually([&] { return asked_candidates("hello"); }, 2s);
  ASSERT_TRUE(focused) << "typing never reached the question field; log:\n" << log();
  ASSERT_TRUE(run("xdotool key Return"));
  ASSERT_TRUE(eventually([&] { return requests("/v1/chat/stream").size() == 1; }, 10s)) << log();
  EXPECT_EQ(requests("/v1/chat/stream")[0]["json"]["message"], "hello");

  // A second question is taken once the answer has ended (one sent while it streams is
  // ignored, so it is sent again until the stand-in hears it).
  bool second = false;
  for (int attempt = 0; attempt < 20 && !second; ++attempt)
    second = type("next", true) && eventually([&] { return requests("/v1/chat/stream").size() == 2; }, 1s);
  ASSERT_TRUE(second) << "the first answer never ended; log:\n" << log();
  const auto history = requests("/v1/chat/stream")[1]["json"]["history"];
  ASSERT_EQ(history.size(), 2u) << history.dump();
  EXPECT_EQ(history[0]["role"], "user");
  EXPECT_EQ(history[0]["text"], "hello");
  EXPECT_EQ(history[1]["role"], "assistant");
  EXPECT_EQ(history[1]["text"],
            "## 「hello」について\nあなたのセッションをもとに**ローカル応答**でお答えします。\n1. 要点を確認する\n"
            "2. 次のアクションを決める\n> これは応答の見本です。\nTags: 会議、決定事項, TODO");
  // The first answer has ended and been drawn: the page took the second question.
  screenshot("chat-real.png");
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

// One provider is enough to reach the shell.
INSTANTIATE_TEST_SUITE_P(Line, ChatE2E, ::testing::Values(kProviders[2]),
                         [](const auto& info) { return std::string(info.param.name); });

// The browser stand-in visits loopback addresses only, whatever it is handed.
TEST(DefaultBrowserStandIn, RefusesEveryAddressOffTheLoopback) {
  if (std::system("command -v node >/dev/null") != 0) GTEST_SKIP() << "needs node";
  const fs::path log = fs::temp_directory_path() / ("tessaran-browser-" + std::to_string(getpid()) + ".log");
  const std::string script = std::string(std::getenv("TESSARAN_SOURCE_DIR")) + "/tests/fakes/default_browser/default_browser.mjs";
  for (const char* address : {"https://example.com/oauth?code=1", "http://10.0.0.1:8000/", "http://127.0.0.1.example.com/",
                              "file:///etc/hostname", "not an address"}) {
    SCOPED_TRACE(address);
    fs::remove(log);
    const std::string cmd = "TESSARAN_BROWSER_LOG='" + log.string() + "' node '" + script + "' '" + address + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    const std::string seen = read_file(log);
    EXPECT_EQ(seen.rfind("REFUSED ", 0), 0u) << seen;
    EXPECT_EQ(seen.find("GET "), std::string::npos) << seen;
  }
  fs::remove(log);
}

}  // namespace
