// A recording running when the real program ends is not lost. Without a tray host,
// closing the main window, Ctrl+Q, SIGTERM or SIGINT lets the page run its normal
// stop before the program exits, and a quit right after a stop waits for the stop
// to cache the recording; a recording killed outright is finished at the next
// start: cached, its session finalised and its audio sent, and the user told.
//
// The speech model is the engine tests' synthetic transducer (the stand-in's
// `speechModel` feature): a loud frame is heard as "a", silence as nothing.
#include "child_process.h"
#include "fakes/wav_reader.h"
#include "private_desktop.h"
#include "private_sound.h"
#include "program_case.h"
#include "support/digest.h"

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

class UnfinishedRecordingE2E : public ProgramCase<::testing::TestWithParam<std::string>> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_recording()) GTEST_SKIP() << *missing;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_TRUE(make_home("unfinished-" + (info->value_param() ? GetParam() : std::string(info->name()))));
    start_bare_desktop(desktop_, home_);
    ASSERT_TRUE(desktop_->ready()) << desktop_->failure();
    x_ = &desktop_->x();
    sound_.emplace(home_ / "pulse", home_);
    ASSERT_TRUE(sound_->ready()) << read_file(sound_->log());
    // Square waves: the synthetic model hears them, so the stop has a transcript to store.
    ASSERT_TRUE(make_meeting_tones(home_, 60));
    service_->post("/__control/backend", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}}});
    service_->post("/__control", {{"features", {{"speechModel", true}}}});
  }

  ChildProcess::Env program_env() const {
    auto env = program_environment(home_);
    env["PULSE_SERVER"] = sound_->address();
    return env;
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

  // The file as the stand-in stored it: its commit carried the file's digest and size.
  bool uploaded(const std::string& id, const fs::path& file) const {
    const std::string bytes = read_file(file);
    for (auto& c : requests("POST", "/sessions/" + id + "/audio:commit"))
      if (c["status"] == 200 && c["json"]["expectedPayloadSha256"] == tessaran::sha256_hex(bytes) &&
          c["json"]["expectedSizeBytes"] == bytes.size())
        return true;
    return false;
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

  // The next start finishes it as the stop would have: cached, the session finalised,
  // the audio sent (its length is the session's), and the user told once.
  ChildProcess app({program().string()}, program_env(), home_ / "program.out");
  ASSERT_TRUE(eventually([&] { return uploaded(id, recording(id, "mix")); }, 90s))
      << "the recording did not reach the stand-in; log:\n" << log();
  for (const char* part : {"mic", "sys", "mix"}) expect_whole(recording(id, part));
  EXPECT_EQ(read_file(cached(id)), read_file(recording(id, "mix")));
  EXPECT_EQ(logged("[Recovery] Session " + id + ": " + recording(id, "mix").string() + " put in the audio cache"), 1)
      << log();
  EXPECT_EQ(requests("POST", P + ":finalize").size(), 1u) << log();
  json session;
  const json recorded = backend();  // held: a range over a temporary's member dangles
  for (auto& s : recorded["sessions"])
    if (s["id"] == id) session = s;
  EXPECT_EQ(session["status"], "finalized") << session.dump();
  const double seconds = (fs::file_size(recording(id, "mix")) - 44) / 32000.0;
  EXPECT_NEAR(session["media"]["audio"]["durationSec"].get<double>(), seconds, 1.0) << session.dump();
  ASSERT_TRUE(eventually([&] { return logged("[Recovery] The page tells the user of 1 recovered recording(s)") == 1; }, 30s))
      << log();
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
  EXPECT_EQ(logged("[Recovery] The page tells the user of"), 1);
}

}  // namespace
