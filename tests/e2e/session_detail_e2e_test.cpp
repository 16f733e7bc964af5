// A recorded session opened in the session detail of the real program, its transcript
// rebuilt on the device from the cached recording. The program signs in, loads the
// synthetic speech model into the real engine and records a meeting from the virtual
// microphone of a PulseAudio server of the case's own while the backend refuses the stop's
// transcript writes, so the session ends with a recording but no transcript. After
// a restart the session is opened through the search palette; "音声から文字起こしを
// 再生成" in its transcript tab runs the engine over the cached recording and the
// backend receives the new transcript. Before that the recording, uploaded at the stop,
// plays: its sound is heard at the speakers' monitor within a second of play.
//
// The speech model is the engine tests' synthetic transducer (the stand-in's
// `speechModel` feature): a loud frame is heard as "a", silence as nothing.
#include "fakes/local_service.h"
#include "fakes/wav_reader.h"
#include "child_process.h"
#include "private_desktop.h"
#include "private_sound.h"
#include "program_case.h"
#include "screen.h"
#include "stt/model_download.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tessaran::testing;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kToken = "session-detail-e2e";
constexpr double kToneSeconds = 8.0;
constexpr double kHeard = 0.01;  // RMS of full scale: the tone, not silence

// Where the first 10 ms of `wav` with an RMS of at least `level` begins, in seconds; -1 if none.
double first_sound_in(const tessaran::audio::testing::WavContents& wav, double level) {
  const size_t block = std::max<size_t>(1, wav.sample_rate / 100 * std::max<uint16_t>(wav.channels, 1));
  for (size_t at = 0; at + block <= wav.samples.size(); at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += double(wav.samples[i]) * wav.samples[i];
    if (std::sqrt(sum / block) / 32768.0 >= level) return double(at) / block / 100.0;
  }
  return -1;
}

bool only_a(const std::string& s) { return !s.empty() && s.find_first_not_of('a') == std::string::npos; }

class SessionDetailE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_recording()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("session-detail"));
    ASSERT_TRUE(start_desktop());
    sound_.emplace(home_ / "pulse", home_);
    ASSERT_TRUE(sound_->ready()) << read_file(sound_->log());

    ASSERT_TRUE(make_tone(home_ / "mic.wav", kToneSeconds, "sine", 440));
  }

  // The program's environment, with the sound server of the case's own.
  ChildProcess::Env program_env() const {
    auto env = tessaran::testing::program_environment(home_);
    env["PULSE_SERVER"] = sound_->address();
    return env;
  }

  std::optional<PrivateSoundServer> sound_;
};

TEST_F(SessionDetailE2E, ARecordedSessionOpensAndItsTranscriptIsRebuiltFromTheCachedRecording) {
  service_->post("/__control/backend", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}}});
  service_->post("/__control", {{"features", {{"speechModel", true}}}, {"tokens", {{kToken, kGoogleUid}}}});
  // The backend is unavailable for the stop's transcript and turns.
  service_->post("/__control", {{"script", json::array({
      {{"method", "POST"}, {"path", "re:^/sessions/[^/]+/transcript$"}, {"status", 503}, {"body", {{"error", "unavailable"}}}},
      {{"method", "POST"}, {"path", "re:^/sessions/[^/]+/turns:batchUpsert$"}, {"status", 503}, {"body", {{"error", "unavailable"}}}},
  })}});

  std::string id;
  {
    ChildProcess app({program().string()}, program_env(), home_ / "program.out");
    const auto window = shown_main_window(app);
    ASSERT_TRUE(window) << log();
    auto whole = [&] { return Shot::grab(*x_, x_->geometry(*window)); };

    ASSERT_TRUE(tessaran::testing::click_google_sign_in(*x_, app.pid(), *window)) << "no sign-in screen";
    ASSERT_TRUE(eventually([&] { return !requests("GET", "/system/orb-theme").empty(); }, 30s)) << log();
    ASSERT_TRUE(eventually([&] { return logged("sherpa-onnx offline recognizer created"); }, 90s)) << log();

    // A meeting from the microphone, started and stopped with Alt+R.
    ASSERT_TRUE(key("alt+r"));
    ASSERT_TRUE(eventually([&] {
      const json backend = service_->get("/__control/backend");
      for (auto& s : backend["sessions"])
        if (s["ownerUid"] == kGoogleUid) id = s["id"];
      return !id.empty();
    }, 20s)) << "no session was created; log:\n" << log();
    const fs::path recordings = home_ / "Documents" / "Tessaran" / "recordings";
    ASSERT_TRUE(eventually([&] { return fs::exists(recordings / (id + "_mic.wav")); }, 20s, 20ms)) << log();
    {
      ChildProcess mic({"paplay", "--server=" + sound_->address(), "--device=micsink", (home_ / "mic.wav").string()});
      ASSERT_TRUE(eventually([&] { return !mic.alive(); }, 20s));
    }
    ASSERT_TRUE(key("alt+r"));

    Shot::Band save;
    ASSERT_TRUE(eventually([&] { return (save = whole().band(kTeal, 60)).rows >= 24; }, 20s, 100ms)) << "no folder question";
    ASSERT_TRUE(click_at(save.x, save.y));
    const std::string P = "/sessions/" + id;
    ASSERT_TRUE(eventually([&] {
      auto c = requests("POST", P + "/audio:commit");
      return !c.empty() && c.back()["status"] == 200;
    }, 30s)) << "the recording was not uploaded; log:\n" << log();
    // No transcript reached the backend (too short to store, or refused).
    for (auto& r : requests("POST", P + "/transcript")) EXPECT_EQ(r["status"], 503);
    EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
  }
  const std::string P = "/sessions/" + id;

  // The recording stays in the audio cache across the restart.
  std::optional<fs::path> cached;
  for (auto& e : fs::recursive_directory_iterator(home_))
    if (e.path().filename() == id + ".wav" && e.path().parent_path().filename() == "audio-cache") cached = e.path();
  ASSERT_TRUE(cached) << "no cached recording of " << id;

  // The backend is back; the session gets a title to search for.
  service_->post("/__control", {{"clearScripts", true}, {"clearRequests", true}});
  {
    tessaran::http::Request r;
    r.method = "PATCH";
    r.url = service_->origin() + P;
    r.headers = {{"Authorization", std::string("Bearer ") + kToken}, {"Content-Type", "application/json"}};
    r.body = json({{"title", "regen"}}).dump();
    auto reply = tessaran::http::send(r);
    ASSERT_TRUE(reply.ok());
    ASSERT_EQ(reply.value().status, 200);
  }

  const int loaded_before = logged("sherpa-onnx offline recognizer created");
  ChildProcess app({program().string()}, program_env(), home_ / "program.out");
  auto window = x_->find(app.pid(), "Tessaran Desktop");
  ASSERT_TRUE(eventually([&] { return (window = x_->find(app.pid(), "Tessaran Desktop")) && x_->viewable(*window); }, 60s));
  ASSERT_TRUE(eventually([&] { return !requests("POST", "/users/bootstrap").empty(); }, 60s)) << "not signed in again; log:\n" << log();
  ASSERT_TRUE(eventually([&] { return logged("sherpa-onnx offline recognizer created") > loaded_before; }, 60s)) << log();
  const auto g = x_->geometry(*window);

  // The search palette finds the session; Enter opens it in the detail.
  const auto found = open_session(g, "regen", "session-detail-real-not-opened.png");
  ASSERT_TRUE(found) << "the detail did not open";
  const Shot::Band play = *found;
  screenshot("session-detail-real-opened.png");
  ASSERT_TRUE(eventually([&] { return !requests("GET", P).empty(); }, 10s));

  // The uploaded recording plays: its sound reaches the speakers within a second of
  // the press on play (the button turns full teal once the player has the recording),
  // counted from where the recording's own sound begins (it starts with the silence
  // before the tone reached the microphone). The presses come a while after the
  // recording was loaded, and after a pause, as a reader's do.
  {
    const auto recorded = tessaran::audio::testing::read_wav(*cached);
    ASSERT_TRUE(recorded && recorded->sample_rate > 0) << "the cached recording is no WAV file";
    const double lead = first_sound_in(*recorded, kHeard);
    ASSERT_GE(lead, 0) << "the recording holds no sound";
    SpeakerMonitor speakers(*sound_, home_ / "speakers.raw");
    ASSERT_TRUE(eventually([&] { return speakers.hearing(); }, 15s, 100ms)) << "the speakers' monitor hears nothing or lags";
    const X11Probe::Rect button{play.x - 12, play.y - 12, 24, 24};
    ASSERT_TRUE(eventually([&] { return Shot::grab(*x_, button).find({kTeal}).count > 200; }, 20s, 100ms))
        << "the player has no recording";
    auto media_lines = [&] {
      std::istringstream out(read_file(home_ / "program.out"));
      std::string lines;
      for (std::string line; std::getline(out, line);)
        if (line.find("GStreamer") != std::string::npos || line.find("Gst") != std::string::npos) lines += line + "\n";
      return lines;
    };
    // Seconds from the press on play to the sound, less `silence` (where it starts).
    auto sound_after_play = [&](double silence) -> std::optional<double> {
      std::this_thread::sleep_for(3s);
      if (!speakers.silent_for(1s)) return std::nullopt;
      const auto pressed = SpeakerMonitor::Clock::now();
      if (!click_at(play.x, play.y)) return std::nullopt;
      const auto heard = speakers.first_sound(pressed, kHeard, 40s);
      if (!heard) return std::nullopt;
      return std::chrono::duration<double>(*heard - pressed).count() - silence;
    };
    const auto first = sound_after_play(lead);
    screenshot("session-detail-real-playing.png");
    ASSERT_TRUE(first) << "no sound within 40 s of play; log:\n" << log();
    EXPECT_LT(*first, 1.0) << "the recording's sound begins at " << lead << " s; the program's media lines:\n" << media_lines();
    ASSERT_TRUE(click_at(play.x, play.y));  // paused
    const auto resumed = sound_after_play(0);
    ASSERT_TRUE(resumed) << "no sound within 40 s of play after a pause, or still sound after it";
    EXPECT_LT(*resumed, 1.0) << "after a pause; the program's media lines:\n" << media_lines();
    ASSERT_TRUE(click_at(play.x, play.y));  // paused again
    ASSERT_TRUE(click_at(play.x + 41, play.y));  // "15秒戻る": back to the start
    const auto again = sound_after_play(lead);
    ASSERT_TRUE(again) << "no sound within 40 s of play after a jump back, or still sound after the pause";
    EXPECT_LT(*again, 1.0) << "after a jump back; the program's media lines:\n" << media_lines();
    ASSERT_TRUE(click_at(play.x, play.y));
    std::cout << "sound at the speakers " << *first << " s after play, " << *resumed << " s after a pause, " << *again
              << " s after a jump back\n";
  }

  // The transcript tab, then the regenerator's button: the second line of dark text
  // below the tab bar (the first is "文字起こしはまだありません").
  const int tab_y = play.y + 91;
  ASSERT_TRUE(click_at(play.x + 79, tab_y));
  const int left = play.x - 35, right = g.x + g.width - 30;
  const X11Probe::Rect panel{left, tab_y + 30, right - left, 260};
  std::optional<std::pair<int, int>> button;
  ASSERT_TRUE(eventually([&] {
    Shot s = Shot::grab(*x_, panel);
    std::vector<std::pair<int, int>> lines;  // first and last row of each run of rows with dark text
    for (int y = 0; y < s.height; ++y) {
      bool dark = false;
      for (int x = 0; x < s.width && !dark; ++x) dark = s.matches(x, y, {kTextPrimary});
      if (!dark) continue;
      if (!lines.empty() && lines.back().second >= y - 2) lines.back().second = y;
      else lines.push_back({y, y});
    }
    if (lines.size() < 2) return false;
    button = std::pair{(left + right) / 2, s.y0 + (lines[1].first + lines[1].second) / 2};
    return true;
  }, 20s, 100ms)) << "no regenerator in the transcript tab";
  screenshot("session-detail-real-regenerator.png");
  const size_t reads_before = requests("GET", P).size();
  ASSERT_TRUE(click_at(button->first, button->second));

  // The engine transcribes the cached recording; the backend receives the text.
  ASSERT_TRUE(eventually([&] {
    for (auto& r : requests("POST", P + "/transcript"))
      if (r["status"] == 200) return true;
    return false;
  }, 60s)) << "no transcript stored; log:\n" << log();
  auto stored = requests("POST", P + "/transcript").back()["json"];
  const std::string text = stored["transcriptText"];
  EXPECT_TRUE(only_a(text)) << text;
  EXPECT_GE(text.size(), 5u);
  EXPECT_EQ(stored["source"], "device_sherpa");
  // The engine ran over this session's cached recording and gave that text.
  EXPECT_TRUE(logged("[BatchTranscribe] session=" + id + ", ")) << log();
  EXPECT_TRUE(logged("[BatchTranscribe] Done: ") && logged(" windows, " + std::to_string(text.size()) + " chars")) << log();
  ASSERT_TRUE(eventually([&] { return !requests("POST", P + ":finalize").empty(); }, 10s));
  EXPECT_EQ(requests("POST", P + ":finalize")[0]["json"],
            json::parse(R"({"generateSummary":false,"generatePlaylist":false,"generateQuiz":false,"derivedPlan":{}})"));
  // The session is read again with its new transcript, which the tab shows.
  EXPECT_TRUE(eventually([&] { return requests("GET", P).size() > reads_before; }, 10s));
  std::this_thread::sleep_for(1s);  // let the tab paint the text for the picture
  screenshot("session-detail-real-regenerated.png");
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

}  // namespace
