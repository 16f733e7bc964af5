// A recording running when the real program ends is not lost. Without a tray host,
// closing the main window, Ctrl+Q, SIGTERM or SIGINT lets the page run its normal
// stop before the program exits, and a quit right after a stop waits for the stop
// to cache the recording; a recording killed outright is finished at the next
// start: cached, its session finalised and its audio sent, and the user told.
//
// The speech model is the engine tests' synthetic transducer (the stand-in's
// `speechModel` feature): a loud frame is heard as "a", silence as nothing.
#include "child_process.h"
#include "fakes/fake_llama_server/running.h"
#include "fakes/wav_reader.h"
#include "private_desktop.h"
#include "private_sound.h"
#include "program_case.h"
// The main window's page, driven through WebKit's remote inspector.
#include "../../bench/program/page_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;
using tessaran::audio::testing::read_wav;
using tessaran::testing::Window;  // not the X11 type

namespace {

constexpr const char* kLoaded = "sherpa-onnx offline recognizer created";
constexpr const char* kWindowsCreated = "[shell] Windows created; entering the main loop";
constexpr const char* kRecoveredTitle = "前回終了時の録音を復元しました";
constexpr const char* kAppleUid = "apple-000123.apple";  // the stand-in's account of the Apple sign-in

class UnfinishedRecordingE2E : public ProgramCase<::testing::TestWithParam<std::string>> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_recording()) GTEST_SKIP() << *missing;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_TRUE(make_home("unfinished-" + (info->value_param() ? GetParam() : std::string(info->name()))));
    ASSERT_TRUE(start_desktop());
    sound_.emplace(home_ / "pulse", home_);
    ASSERT_TRUE(sound_->ready()) << read_file(sound_->log());
    // Square waves: the synthetic model hears them, so the stop has a transcript to store.
    ASSERT_TRUE(make_meeting_tones(home_, 60));
    service_->post("/__control/backend", {{"users",
                                           {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}},
                                            {kAppleUid, {{"username", "other_user"}, {"hasUsername", true}}}}}});
    service_->post("/__control", {{"features", {{"speechModel", true}}}});
  }

  ChildProcess::Env program_env() const {
    auto env = program_environment(home_);
    env["PULSE_SERVER"] = sound_->address();
    return env;
  }
  // The environment with WebKit's remote inspector on `port`, and the main window's page through it.
  ChildProcess::Env inspected_env(int port) const {
    auto env = program_env();
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
    return env;
  }
  static tessaran::bench::PageSession main_page(int port) {
    return tessaran::bench::PageSession::open(
        port, [](const std::string& url) { return url.find("view=overlay") == std::string::npos; }, "main window");
  }
  fs::path recording(const std::string& id, const char* part) const {
    return home_ / "Documents" / "Tessaran" / "recordings" / (id + "_" + part + ".wav");
  }
  fs::path cached(const std::string& id) const { return home_ / "config" / "tessaran-desktop" / "audio-cache" / (id + ".wav"); }

  // Signs in, waits for the speech model and starts a meeting with Alt+R, the tones
  // playing into the microphone and the speakers: the session id once the files
  // hold three seconds of them, or nothing.
  std::optional<std::string> record_a_meeting(ChildProcess& app, Window window) {
    if (!click_google_sign_in(*x_, app.pid(), window)) return std::nullopt;
    if (!eventually([&] { return logged(kLoaded) > 0; }, 90s)) return std::nullopt;
    // A press just before the page learns that the model is loaded is refused: pressed again.
    std::string id;
    auto created = [&] {
      const json sessions = backend()["sessions"];
      for (auto& s : sessions)
        if (s["ownerUid"] == kGoogleUid) id = s["id"];
      return !id.empty();
    };
    for (int press = 0; press < 3 && !created(); ++press) {
      if (!key("alt+r")) return std::nullopt;
      eventually(created, 10s);
    }
    if (id.empty()) return std::nullopt;
    const auto holds = [&](const char* part, uintmax_t bytes) {
      std::error_code ec;
      const auto size = fs::file_size(recording(id, part), ec);
      return !ec && size > bytes;
    };
    if (!eventually([&] { return holds("mic", 44) && holds("sys", 44); }, 20s, 20ms)) return std::nullopt;
    const uintmax_t before_tones = fs::file_size(recording(id, "mix"));
    mic_.emplace(std::vector<std::string>{"paplay", "--server=" + sound_->address(), "--device=micsink", (home_ / "mic.wav").string()});
    speakers_.emplace(
        std::vector<std::string>{"paplay", "--server=" + sound_->address(), "--device=sysout", (home_ / "speakers.wav").string()});
    // Three seconds of them (32,000 bytes a second).
    if (!eventually([&] { return holds("mix", before_tones + 3 * 32000); }, 20s, 20ms)) return std::nullopt;
    return id;
  }

  // A WAV file whose header counts every byte of audio in it.
  static void expect_whole(const fs::path& file) {
    auto w = read_wav(file);
    ASSERT_TRUE(w) << file;
    EXPECT_EQ(w->data_size + 44, w->file_size) << file;
    EXPECT_EQ(w->riff_size, w->data_size + 36) << file;
  }

  std::optional<PrivateSoundServer> sound_;
  std::optional<ChildProcess> mic_, speakers_;
};

// "close": the window manager's close button on the main window; "ctrl+q": the menu's
// quit; "SIGTERM": a desktop logging out; "SIGINT": Ctrl+C in the terminal.
class EndByTheUser : public UnfinishedRecordingE2E {};

TEST_P(EndByTheUser, WithoutATrayHostThePagesStopRunsBeforeTheProgramEnds) {
  ChildProcess app({program().string()}, program_env(), home_ / "program.out");
  const auto window = shown_main_window(app);
  ASSERT_TRUE(window) << log();
  const auto id = record_a_meeting(app, *window);
  ASSERT_TRUE(id) << "no recording; log:\n" << log();

  if (GetParam() == "close") {
    x_->request_close(*window);
  } else if (GetParam() == "ctrl+q") {
    if (x_->active_window() != *window) std::system(("xdotool windowactivate " + std::to_string(*window)).c_str());
    ASSERT_TRUE(eventually([&] { return x_->active_window() == *window; }, 10s));
    ASSERT_TRUE(key("ctrl+q"));
  } else {
    ::kill(app.pid(), GetParam() == "SIGTERM" ? SIGTERM : SIGINT);
  }
  ASSERT_TRUE(eventually([&] { return !app.alive(); }, 45s)) << "the program did not end; log:\n" << log();
  EXPECT_EQ(app.stop(SIGTERM), 0);

  // The stop of the stop button: the transcript and the finalisation reached the
  // backend, and the finished recording is in the audio cache for the upload.
  const std::string P = "/sessions/" + *id;
  const auto transcript = requests("POST", P + "/transcript");
  ASSERT_EQ(transcript.size(), 1u) << log();
  EXPECT_NE(transcript[0]["json"]["transcriptText"].get<std::string>().find("a"), std::string::npos);
  EXPECT_EQ(requests("POST", P + ":finalize").size(), 1u);
  for (const char* part : {"mic", "sys", "mix"}) expect_whole(recording(*id, part));
  ASSERT_TRUE(fs::exists(cached(*id))) << log();
  EXPECT_EQ(read_file(cached(*id)), read_file(recording(*id, "mix")));
  EXPECT_EQ(logged("Recording of session " + *id + " stopped and cached before exit"), 1) << log();
  // The audio cache is the user's alone.
  EXPECT_EQ(fs::status(cached(*id)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(cached(*id).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(CloseQuitAndSignals, EndByTheUser, ::testing::Values("close", "ctrl+q", "SIGTERM", "SIGINT"));

// The stop button's stop, and a quit within a second of it: the program ends only
// once the stop has handed the recording to the audio cache.
TEST_F(UnfinishedRecordingE2E, AQuitRightAfterTheStopWaitsForTheRecordingToBeCached) {
  ChildProcess app({program().string()}, program_env(), home_ / "program.out");
  const auto window = shown_main_window(app);
  ASSERT_TRUE(window) << log();
  const auto id = record_a_meeting(app, *window);
  ASSERT_TRUE(id) << "no recording; log:\n" << log();
  if (x_->active_window() != *window) std::system(("xdotool windowactivate " + std::to_string(*window)).c_str());
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *window; }, 10s));
  ASSERT_TRUE(key("alt+r"));
  ASSERT_TRUE(eventually([&] { return logged("Recording of session " + *id + " stopped: its files are finalised") > 0; },
                         10s, 10ms));
  ASSERT_TRUE(key("ctrl+q"));
  ASSERT_TRUE(eventually([&] { return !app.alive(); }, 45s)) << "the program did not end; log:\n" << log();
  EXPECT_EQ(app.stop(SIGTERM), 0);

  const std::string P = "/sessions/" + *id;
  EXPECT_EQ(requests("POST", P + "/transcript").size(), 1u) << log();
  EXPECT_EQ(requests("POST", P + ":finalize").size(), 1u);
  ASSERT_TRUE(fs::exists(cached(*id))) << log();
  EXPECT_EQ(read_file(cached(*id)), read_file(recording(*id, "mix")));
  EXPECT_EQ(logged("Recording of session " + *id + " stopped and cached before exit"), 1) << log();
}

// The value of `script` in the page, or nothing while the page is being replaced.
std::optional<json> page_value(tessaran::bench::PageSession& page, const std::string& script) {
  try {
    return page.evaluate(script);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Clicks the enabled button of the page whose text holds `label`: false while there is none.
bool click_button(tessaran::bench::PageSession& page, const std::string& label) {
  return page_value(page, "(() => { const b = [...document.querySelectorAll('button')].find((b) => !b.disabled && b.textContent.includes(" +
                              json(label).dump() + ")); if (!b) return false; b.click(); return true; })()") == json(true);
}

// The program killed (or the power cut) during a recording.
TEST_F(UnfinishedRecordingE2E, AKilledRecordingIsFinishedAtTheNextStart) {
  std::string id;
  {
    ChildProcess app({program().string()}, program_env(), home_ / "program.out");
    const auto window = shown_main_window(app);
    ASSERT_TRUE(window) << log();
    const auto recorded = record_a_meeting(app, *window);
    ASSERT_TRUE(recorded) << "no recording; log:\n" << log();
    id = *recorded;
    EXPECT_EQ(app.stop(SIGKILL, 30s), 128 + SIGKILL);
  }
  mic_.reset();
  speakers_.reset();
  const std::string P = "/sessions/" + id;
  EXPECT_TRUE(requests("POST", P + "/audio:commit").empty());
  EXPECT_TRUE(requests("POST", P + ":finalize").empty());

  // The next start finishes it as the stop would have, once its window shows: cached,
  // the session finalised, the audio sent (its length is the session's), and the user
  // told once; the session list shows it ended.
  const int port = free_port();
  ChildProcess app({program().string()}, inspected_env(port), home_ / "program.out");
  ASSERT_TRUE(eventually([&] { return uploaded(id, recording(id, "mix")); }, 90s))
      << "the recording did not reach the stand-in; log:\n" << log();
  for (const char* part : {"mic", "sys", "mix"}) expect_whole(recording(id, part));
  EXPECT_EQ(read_file(cached(id)), read_file(recording(id, "mix")));
  EXPECT_EQ(logged("[Recovery] Session " + id + ": " + recording(id, "mix").string() + " put in the audio cache"), 1)
      << log();
  EXPECT_EQ(requests("POST", P + ":finalize").size(), 1u) << log();
  // One upload, the recovery's: the page's sync at the sign-in leaves the recording to it.
  EXPECT_EQ(recording_puts(id), 1u) << log();
  json session;
  const json recorded = backend();  // held: a range over a temporary's member dangles
  for (auto& s : recorded["sessions"])
    if (s["id"] == id) session = s;
  ASSERT_EQ(session["status"], "finalized") << session.dump() << log();
  // Finalised before its audio was committed, as the stop does it.
  EXPECT_LE(session["finalizedAt"].get<std::string>(), session["media"]["audio"]["committedAt"].get<std::string>())
      << session.dump();
  const double seconds = (fs::file_size(recording(id, "mix")) - 44) / 32000.0;
  EXPECT_NEAR(session["media"]["audio"]["durationSec"].get<double>(), seconds, 1.0) << session.dump();
  {
    const std::string all = log();
    const auto second_window = all.find(kWindowsCreated, all.find(kWindowsCreated) + 1);
    ASSERT_NE(second_window, std::string::npos) << all;
    EXPECT_GT(all.find("[Recovery] Session " + id), second_window) << "recovered before the window showed:\n" << all;
  }
  ASSERT_TRUE(eventually([&] { return logged("[Recovery] The page tells the user of 1 recovered recording(s)") == 1; }, 30s))
      << log();
  auto page = main_page(port);
  EXPECT_TRUE(eventually([&] {
    return page_value(page, "document.querySelector('[data-testid=\"recovered-notice\"]')?.textContent.includes('" + std::string(kRecoveredTitle) + "') ?? false") == json(true);
  }, 30s)) << "no notice of the recovered recording";
  // The home's recent sessions, then the session list, show it ended.
  const auto status_shown = [&](const char* where) {
    std::optional<json> shown;
    EXPECT_TRUE(eventually([&] {
      shown = page_value(page, std::string("document.querySelector('") + where +
                                   " [data-testid=\"session-card\"][data-session-id=\"" + id +
                                   "\"] [role=\"img\"]')?.getAttribute('aria-label') ?? null");
      return shown == json("完了");
    }, 30s)) << where << " shows the recovered session as " << (shown ? shown->dump() : "nothing");
  };
  status_shown("[data-testid=\"home\"]");
  const auto window = shown_main_window(app);
  ASSERT_TRUE(window);
  if (x_->active_window() != *window) std::system(("xdotool windowactivate " + std::to_string(*window)).c_str());
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *window; }, 10s));
  ASSERT_TRUE(key("ctrl+2"));  // the session list
  status_shown("");
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
  EXPECT_EQ(logged("[Recovery] The page tells the user of"), 1);
}

// Two accounts on one computer: A signs out while recording, then B signs in. The
// sign-out first runs the normal stop under A; nothing about A's recording is asked
// or sent under B's token and B cannot evict A's cached recording (B's backend has
// no such session); the recording reaches A's account, sent once.
TEST_F(UnfinishedRecordingE2E, ARecordingGoesOnlyToTheAccountThatRecordedIt) {
  const int port = free_port();
  ChildProcess app({program().string()}, inspected_env(port), home_ / "program.out");
  const auto window = shown_main_window(app);
  ASSERT_TRUE(window) << log();
  const auto id = record_a_meeting(app, *window);
  ASSERT_TRUE(id) << "no recording; log:\n" << log();
  auto page = main_page(port);

  // A signs out from the settings while the recording runs.
  if (x_->active_window() != *window) std::system(("xdotool windowactivate " + std::to_string(*window)).c_str());
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *window; }, 10s));
  ASSERT_TRUE(key("ctrl+comma"));
  ASSERT_TRUE(eventually([&] { return click_button(page, "ログアウト"); }, 20s, 300ms)) << log();
  ASSERT_TRUE(eventually([&] { return click_button(page, "Appleでログイン"); }, 60s, 500ms))
      << "no sign-in screen after the sign-out; log:\n" << log();
  const std::string P = "/sessions/" + *id;
  EXPECT_EQ(logged("Recording of session " + *id + " stopped: its files are finalised"), 1) << log();
  const auto transcript = requests("POST", P + "/transcript");
  ASSERT_EQ(transcript.size(), 1u) << "the stop did not run under A; log:\n" << log();
  EXPECT_NE(transcript[0]["json"]["transcriptText"].get<std::string>().find("a"), std::string::npos);
  EXPECT_EQ(requests("POST", P + ":finalize").size(), 1u);
  ASSERT_TRUE(fs::exists(cached(*id))) << log();

  // B signs in and its shell shows (its presence is sent, as the sync of the audio
  // cache starts): nothing about A's session is asked under B's token (neither by the
  // sync, which is not given A's recording, nor by what A's page had open), and B
  // cannot evict A's cached recording.
  const auto b_shown = [&] {
    const json recorded = backend();
    for (auto& r : recorded["requests"])
      if (r["uid"] == kAppleUid && r["path"] == "/presence/heartbeat" && r["status"] == 200) return true;
    return false;
  };
  ASSERT_TRUE(eventually(b_shown, 60s)) << "B did not sign in; log:\n" << log();
  EXPECT_EQ(page.evaluate("window.__TESSARAN__.invoke('list_cached_sessions')"), json::array()) << log();
  const json evicted = page.evaluate("window.__TESSARAN__.invoke('evict_cached_audio', { sessionId: " + json(*id).dump() + " })");
  EXPECT_EQ(evicted, false) << log();
  EXPECT_EQ(logged("[AudioCache] Kept the cached recording of session " + *id + ": another account recorded it"), 1) << log();
  {
    const json recorded = backend();
    for (auto& r : recorded["requests"]) {
      if (r["uid"] != kAppleUid) continue;
      EXPECT_EQ((r["path"].get<std::string>() + r["query"].get<std::string>()).find(*id), std::string::npos)
          << "asked under B: " << r.dump();
    }
  }
  EXPECT_TRUE(fs::exists(cached(*id))) << "B's sync evicted A's recording; log:\n" << log();
  EXPECT_EQ(read_file(cached(*id)), read_file(recording(*id, "mix")));

  // B signs out and A signs in again: A's recording, sent under A before its
  // sign-out or waiting for it since, reaches A's account, its bytes sent once.
  ASSERT_TRUE(eventually([&] { return click_button(page, "ログアウト"); }, 20s, 300ms)) << log();
  ASSERT_TRUE(eventually([&] { return click_button(page, "Googleでログイン"); }, 60s, 500ms)) << log();
  ASSERT_TRUE(eventually([&] { return uploaded(*id, recording(*id, "mix")); }, 60s))
      << "the recording did not reach A's account; log:\n" << log();
  EXPECT_EQ(recording_puts(*id), 1u) << log();
  EXPECT_EQ(requests("POST", P + "/transcript").size(), 1u);
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

}  // namespace
