// The product's main job in the real program: it signs in, downloads the speech
// model from the stand-in and loads it into the real engine, records a meeting
// (chosen on the home screen) started with Alt+R from the virtual microphone and speakers of a PulseAudio server
// of the case's own (beside its own X server), shows the live transcript, stops on Alt+R, passes the folder question,
// and the stand-in ends with the session, its transcript, chunks, turns, the
// finalisation and the recording's bytes; the three WAV files are on disk. Under the
// compositing window manager, the overlay unfolds from its idle strip for the
// recording, floats above the main window, and takes a typed question.
//
// The speech model is the engine tests' synthetic transducer (the stand-in's
// `speechModel` feature): a loud frame is heard as "a", silence as nothing.
#include "fakes/local_service.h"
#include "fakes/fake_llama_server/running.h"
#include "child_process.h"
#include "private_desktop.h"
#include "private_sound.h"
#include "program_case.h"
#include "screen.h"
#include "stt/model_download.h"
#include "stt/sherpa.h"
#include "support/digest.h"
#include "x11_probe.h"
#include "fakes/wav_reader.h"
// The main window's page, read through WebKit's remote inspector.
#include "../../bench/program/page_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using tessaran::audio::testing::read_wav;
using namespace tessaran::testing;
using tessaran::testing::Window;  // not the X11 type

namespace {

constexpr unsigned kStopRed = 0xFF3B30;      // the stop button's disc
// The tones outlast the recording: it stops while they play, so that its last window,
// decoded by the stop, holds sound and gives the final (and the turn).
constexpr double kToneSeconds = 30.0;

bool only_a(const std::string& s) { return !s.empty() && s.find_first_not_of('a') == std::string::npos; }

std::string without_spaces(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
  return s;
}

// The text of the turns in the transcript tab of the session open in the detail, the
// tab chosen and its list scrolled through from top to bottom (rows out of view are
// not in the page); turn by turn, once it has some for `limit` ms.
constexpr const char* kTranscriptTabText = R"js(new Promise((done, fail) => {
  const end = Date.now() + 30000;
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const look = async () => {
    const detail = document.querySelector('[data-testid="session-detail"]');
    const tab = detail && [...detail.querySelectorAll('[role="tab"]')].find((t) => t.textContent.includes('文字起こし'));
    if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();
    const scroller = detail?.querySelector('[data-testid="turn-scroller"]');
    if (scroller?.querySelector('[data-testid="turn"]')) {
      const rows = new Map();
      const take = () => scroller.querySelectorAll('[data-index]').forEach((r) => rows.set(Number(r.dataset.index), r.querySelector('.text-ds-base')?.textContent ?? ''));
      scroller.scrollTop = 0;
      await frame();
      take();
      while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
        scroller.scrollTop += Math.max(1, scroller.clientHeight / 2);
        await frame();
        take();
      }
      return done([...rows.keys()].sort((a, b) => a - b).map((i) => rows.get(i)));
    }
    if (Date.now() > end) return fail(new Error('no turns in the transcript tab'));
    setTimeout(look, 200);
  };
  look();
}))js";

// Chooses 会議 among the home screen's modes; true once it is the one chosen.
constexpr const char* kChooseMeeting = R"js((() => {
  const choice = [...document.querySelectorAll('[role="radiogroup"][aria-label="録音モード"] [role="radio"]')].find((r) => r.textContent.includes('会議'));
  if (!choice) return false;
  if (choice.getAttribute('aria-checked') !== 'true') choice.click();
  return choice.getAttribute('aria-checked') === 'true';
})())js";

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, s.size());
  if (from >= to) return 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from)) / 32768.0;
}

class RecordingE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_recording()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("recording"));
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    tessaran::testing::start_compositing_desktop(desktop_, home_);
    ASSERT_TRUE(desktop_->ready()) << desktop_->failure();
    x_ = &desktop_->x();
    // The sound server of the case's own: no sound of another test reaches it, and its
    // tones reach no other test.
    sound_.emplace(home_ / "pulse", home_);
    ASSERT_TRUE(sound_->ready()) << read_file(sound_->log());

    ASSERT_TRUE(make_meeting_tones(home_, kToneSeconds));
  }

  void play(std::optional<ChildProcess>& player, const char* file, const char* device) const {
    player.emplace(std::vector<std::string>{"paplay", "--server=" + sound_->address(), std::string("--device=") + device,
                                            (home_ / file).string()});
  }

  // The program's environment, with the sound server and the runtime folder of the case's own.
  std::map<std::string, std::string> program_env() const {
    auto env = program_environment(home_);
    env["PULSE_SERVER"] = sound_->address();
    env["XDG_RUNTIME_DIR"] = (home_ / "run").string();
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
    return env;
  }
  const int inspector_port_ = free_port();
  // The main window's page, through the inspector.
  tessaran::bench::PageSession main_page() const {
    return tessaran::bench::PageSession::open(
        inspector_port_, [](const std::string& url) { return url.find("view=overlay") == std::string::npos; }, "main window");
  }

  static std::string text(const X11Probe::Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
  }

  // During the recording: the overlay unfolds to its compact bar and floats above the
  // main window; a press in its question field gives it the keyboard for the question,
  // and once the field is left it refuses the focus again.
  void overlay_follows_the_recording(Window main, Window overlay, const std::string& session) {
    auto above_main = [&] {
      const auto order = x_->stacking();
      const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
      return at(overlay) < std::ptrdiff_t(order.size()) && at(main) < at(overlay);
    };
    auto stacking = [&] {
      std::string out;
      for (Window w : x_->stacking()) out += (w == main ? "main " : w == overlay ? "overlay " : std::to_string(w) + " ");
      return out;
    };
    X11Probe::Rect bar{};
    ASSERT_TRUE(eventually([&] {
      bar = x_->geometry(overlay);
      return x_->viewable(overlay) && bar.width == 540 && bar.height >= 48 && bar.height <= 120;
    }, 10s)) << "no compact bar: " << text(bar);
    const auto state = x_->atoms(overlay, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end()) << ::testing::PrintToString(state);
    // A click on the main window (an empty part of its sidebar, which moves the window
    // when dragged) activates and raises it; the overlay stays above it.
    const auto m = x_->geometry(main);
    ASSERT_TRUE(click_at(m.x + 100, m.y + m.height * 3 / 4));
    ASSERT_TRUE(eventually([&] { return x_->active_window() == main; }, 10s));
    EXPECT_TRUE(above_main()) << stacking();
    std::cout << "compact overlay " << text(bar) << ", main window " << text(m) << "; stacking, bottom to top: " << stacking() << "\n";

    // The bar's last button opens the assistance panel over the main window; the click
    // leaves the focus where it was.
    ASSERT_TRUE(click_at(bar.x + bar.width - 45, bar.y + bar.height / 2));
    X11Probe::Rect panel{};
    ASSERT_TRUE(eventually([&] { return (panel = x_->geometry(overlay)).height > 200; }, 10s)) << text(panel);
    EXPECT_EQ(x_->active_window(), main);
    EXPECT_TRUE(above_main()) << stacking();
    EXPECT_EQ(text(x_->geometry(main)), text(m)) << "the click on the sidebar started a move";
    // Where the overlay lies over the main window the screen shows its dark glass, not
    // the window's light page (once the overlay has painted its new size).
    int light = 0, over_main = 0;
    auto painted_over_main = [&] {
      const auto g = x_->geometry(overlay);
      const X11Probe::Rect over{g.x + 10, m.y + 40, g.width - 20, g.y + g.height - m.y - 50};
      if (over.height < 40) return false;
      const auto shot = Shot::grab(*x_, over);
      over_main = int(shot.rgb.size());
      light = shot.find({0xF0F0F0, 0xFAFAFA, 0xF5F3EE, 0xFFFFFF}).count;
      return light < over_main / 20;
    };
    EXPECT_TRUE(eventually(painted_over_main, 10s, 100ms)) << "light pixels over the main window: " << light << " of " << over_main;

    // The question field is the section's last row, above the footer: a press there
    // (focus_overlay_for_input) gives the overlay the keyboard focus.
    const int bottom = panel.y + panel.height;
    ASSERT_TRUE(click_at(panel.x + 150, bottom - 64));
    ASSERT_TRUE(eventually([&] { return x_->active_window() == overlay && x_->holds_input_focus(overlay); }, 10s))
        << "the overlay did not take the focus; active " << x_->active_window();
    EXPECT_TRUE(x_->accepts_focus(overlay));
    const std::string question = "what was decided";
    ASSERT_EQ(std::system(("xdotool type --delay 20 '" + question + "' && xdotool key Return").c_str()), 0);
    // Enter sent what the field held: it reached the stand-in as the assistance query,
    // and the panel shows the answer.
    const std::string assist = "/sessions/" + session + "/ai/assist";
    if (!eventually([&] { return !requests("POST", assist).empty(); }, 20s)) {
      screenshot("recording-real-overlay-question.png");  // what the field holds
      FAIL() << "no assistance request; log:\n" << log();
    }
    EXPECT_EQ(requests("POST", assist)[0]["json"]["query"], question);
    ASSERT_TRUE(eventually([&] { return x_->geometry(overlay).height > panel.height && painted_over_main(); }, 10s, 100ms))
        << "no answer shown";
    screenshot("recording-real-overlay-question.png");

    // A press on the footer takes the focus out of the field (unfocus_overlay_input): the
    // overlay refuses focus again and the main window has the keyboard back.
    panel = x_->geometry(overlay);
    ASSERT_TRUE(click_at(panel.x + 200, panel.y + panel.height - 14));
    ASSERT_TRUE(eventually([&] { return !x_->accepts_focus(overlay) && x_->active_window() == main && x_->holds_input_focus(main); }, 10s))
        << "active " << x_->active_window() << ", overlay accepts focus " << x_->accepts_focus(overlay);
    // The next press on the overlay, its transcript button, folds the panel and leaves the
    // focus where it is.
    ASSERT_TRUE(click_at(bar.x + bar.width - 98, bar.y + bar.height / 2));
    ASSERT_TRUE(eventually([&] { return x_->geometry(overlay).height == bar.height; }, 10s)) << text(x_->geometry(overlay));
    EXPECT_EQ(x_->active_window(), main);
    EXPECT_TRUE(x_->holds_input_focus(main));
    EXPECT_TRUE(above_main()) << stacking();
  }

  std::optional<PrivateSoundServer> sound_;
};

TEST_F(RecordingE2E, AMeetingFromTheMicrophoneAndTheSpeakersReachesTheBackend) {
  service_->post("/__control/backend", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}}});
  service_->post("/__control", {{"features", {{"speechModel", true}}},
                                {"seed", {{"folders", json::array({{{"owner", kGoogleUid}, {"id", "f-weekly"}, {"name", "週次定例"}}})}}}});
  // The stand-in makes the model archive while the program starts.
  std::thread warm([o = service_->origin()] {
    tessaran::http::Request r;
    r.url = o + tessaran::stt::kSpeechModelPath;
    (void)tessaran::http::send(r);
  });
  struct Join {
    std::thread& t;
    ~Join() { t.join(); }
  } join{warm};

  ChildProcess app({program().string()}, program_env(), home_ / "program.out");
  const auto window = shown_main_window(app);
  ASSERT_TRUE(window) << log();
  auto whole = [&] { return Shot::grab(*x_, x_->geometry(*window)); };
  // A point of the sidebar with nothing on it; a modal dialog dims it.
  auto sidebar = [&] {
    auto g = x_->geometry(*window);
    auto pixel = Shot::grab(*x_, {g.x + 100, g.y + g.height * 3 / 4, 1, 1}).rgb;
    return pixel.empty() ? 0u : pixel[0];
  };
  auto dimmed = [](unsigned now, unsigned lit) {
    for (int shift : {0, 8, 16})
      if (int((lit >> shift) & 0xFF) - int((now >> shift) & 0xFF) < 20) return false;
    return true;
  };

  // Sign-in with the Google button, through the default-browser stand-in.
  Shot::Found mark;
  ASSERT_TRUE(eventually([&] { return (mark = whole().find(kGoogleMark)).count >= 100; }, 30s, 100ms)) << "no sign-in screen";
  auto x = tessaran::testing::uncovered_x(*x_, x_->find(app.pid(), "Tessaran Overlay"), mark.x, mark.y, mark.left, mark.right + 200);
  ASSERT_TRUE(x);
  ASSERT_TRUE(click_at(*x, mark.y));
  ASSERT_TRUE(eventually([&] { return !requests("GET", "/system/orb-theme").empty(); }, 30s))
      << "the shell did not open; browser log:\n" << read_file(home_ / "browser.log") << "\nlog:\n" << log();
  // Nothing records: the overlay's page folds it to a 540×1 strip.
  const auto overlay = x_->find(app.pid(), "Tessaran Overlay");
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(eventually([&] {
    auto g = x_->geometry(*overlay);
    return g.width == 540 && g.height == 1;
  }, 20s)) << text(x_->geometry(*overlay));

  // The speech model: downloaded from the stand-in, unpacked and loaded into the engine.
  const std::string loaded = "sherpa-onnx offline recognizer created";
  ASSERT_TRUE(eventually([&] { return logged(loaded) == 1; }, 60s)) << log();
  EXPECT_EQ(logged("Downloading model archive from " + service_->origin() + tessaran::stt::kSpeechModelPath), 1);
  EXPECT_TRUE(fs::exists(home_ / "data" / "Tessaran" / "models" / tessaran::stt::kSpeechModelName / "tokens.txt"));

  // Alt+R starts what the home screen's record button would: a meeting once 会議 is chosen there.
  {
    auto page = main_page();
    ASSERT_TRUE(eventually([&] {
      try {
        return page.evaluate(kChooseMeeting).get<bool>();
      } catch (const std::exception&) {
        return false;
      }
    }, 20s, 200ms)) << "no 会議 choice on the home screen";
  }
  // Alt+R starts the meeting: the session, then the recording files. The page learns
  // that the model is loaded when the load command answers, just after that line: a
  // press in between is refused as "model missing" and fetches and loads the model
  // once more, after which the press is repeated.
  const auto before_start = Clock::now();
  const std::string fetched = "Downloading model archive from ";
  std::string id;
  auto session_created = [&] {
    const json sessions = backend()["sessions"];
    for (auto& s : sessions)
      if (s["ownerUid"] == kGoogleUid) id = s["id"];
    return !id.empty();
  };
  for (int press = 0; press < 3 && id.empty(); ++press) {
    const int fetches = logged(fetched), loads = logged(loaded);
    ASSERT_TRUE(key("alt+r"));
    eventually([&] { return session_created() || (logged(fetched) > fetches && logged(loaded) > loads); }, 30s);
  }
  ASSERT_FALSE(id.empty()) << "no session was created; log:\n" << log();
  const fs::path recordings = home_ / "Documents" / "Tessaran" / "recordings";
  // The tones start once both captures write samples, so the files hold them whole.
  auto writing = [&](const char* part) {
    std::error_code ec;
    auto size = fs::file_size(recordings / (id + "_" + part + ".wav"), ec);
    return !ec && size > 44;
  };
  ASSERT_TRUE(eventually([&] { return writing("mic") && writing("sys"); }, 20s, 20ms)) << log();
  const auto capturing = Clock::now();
  // The text on the page once it shows the recording (the red stop disc).
  ASSERT_TRUE(eventually([&] { return whole().find({kStopRed}).count > 5000; }, 20s, 100ms)) << "no stop button";
  const int quiet = whole().find({kTextPrimary}).count;

  // A tone into the virtual microphone, another into the speakers. Square waves: the
  // synthetic model hears a frame whose spectrum is loud on average, which a sine is not.
  std::optional<ChildProcess> mic, speakers;
  play(mic, "mic.wav", "micsink");
  play(speakers, "speakers.wav", "sysout");

  // The live transcript shows up in the window as lines of text.
  // The engine decodes its first window of 6 s, and the live transcript shows up in the
  // window as lines of text.
  const fs::path trace = home_ / "run" / tessaran::stt::kSherpaDiagnosticLog;
  int shown = 0;
  ASSERT_TRUE(eventually([&] {
    return read_file(trace).find("OK ") != std::string::npos &&
           (shown = whole().find({kTextPrimary}).count) > quiet + 800;
  }, 30s, 200ms)) << "text pixels before " << quiet << ", now " << shown << "; engine trace:\n" << read_file(trace)
      << "\nsamples trace:\n" << read_file(home_ / "run" / "tessaran-asr.log") << "\nlog:\n" << log();
  screenshot("recording-real-live.png");
  overlay_follows_the_recording(*window, *overlay, id);
  if (HasFatalFailure()) return;
  // Alt+R stops while the tones still play.
  ASSERT_TRUE(mic->alive() && speakers->alive());
  const unsigned lit = sidebar();
  const double before_stop_s = std::chrono::duration<double>(Clock::now() - capturing).count();
  ASSERT_TRUE(key("alt+r"));

  // The folder question after the stop (the pipeline opens it once the session is
  // finalised): its primary button, the one teal button left undimmed, saves into
  // the folder offered first.
  Shot::Band save;
  unsigned now = 0;
  ASSERT_TRUE(eventually([&] { return dimmed(now = sidebar(), lit) && (save = whole().band(kTeal, 60)).rows >= 24 && save.rows <= 64; },
                         30s, 100ms))
      << "no folder question: the sidebar " << std::hex << lit << " then " << now << std::dec << ", teal rows " << save.rows
      << " at " << save.y << "; log:\n" << log();
  // Longer than any of the files: from before the start to after the stop.
  const double recorded_s = std::chrono::duration<double>(Clock::now() - before_start).count();
  screenshot("recording-real-folder.png");
  mic.reset();
  speakers.reset();
  // Where the overlay, floating above the window, does not cover the button.
  auto at = tessaran::testing::uncovered_x(*x_, x_->find(app.pid(), "Tessaran Overlay"), save.x, save.y, save.x - 40,
                                           save.x + 40);
  ASSERT_TRUE(at) << "the overlay covers the save button";
  ASSERT_TRUE(click_at(*at, save.y));
  ASSERT_TRUE(eventually([&] { return !requests("PUT", "/sessions/" + id + "/organization").empty(); }, 30s));
  const std::string P = "/sessions/" + id;
  ASSERT_TRUE(eventually([&] {
    auto c = requests("POST", P + "/audio:commit");
    return !c.empty() && c.back()["status"] == 200;
  }, 60s)) << "the recording was not uploaded; log:\n" << log();

  // What the page stored: the transcript, its chunks and turns, all of "a"; the finalisation.
  auto transcript = requests("POST", P + "/transcript");
  ASSERT_EQ(transcript.size(), 1u);
  const std::string text = transcript[0]["json"]["transcriptText"];
  EXPECT_TRUE(only_a(text)) << text;
  // At least the live text of the windows decoded while recording (the engine's trace:
  // each window's text and the text before it, which overlap by up to 12 characters).
  size_t live = 0;
  const std::string windows = read_file(trace);
  const std::regex decoded(R"(OK \d+ms chunk=(\d+)b acc=(\d+)b)");
  for (std::sregex_iterator m(windows.begin(), windows.end(), decoded), end; m != end; ++m)
    live = std::max(live, std::stoul((*m)[1]) + std::stoul((*m)[2]));
  EXPECT_GT(live, 20u) << windows;
  EXPECT_GE(text.size() + 12, live);
  EXPECT_EQ(transcript[0]["json"]["source"], "device_sherpa");
  auto chunks = requests("POST", P + "/transcript_chunks:append");
  ASSERT_EQ(chunks.size(), 1u);
  std::string joined;
  for (auto& c : chunks[0]["json"]["chunks"]) joined += c["text"].get<std::string>();
  EXPECT_EQ(joined, text);
  auto turns = requests("POST", P + "/turns:batchUpsert");
  ASSERT_EQ(turns.size(), 1u);
  ASSERT_FALSE(turns[0]["json"]["turns"].empty());
  std::string turned;
  for (auto& t : turns[0]["json"]["turns"]) {
    EXPECT_TRUE(only_a(t["text"])) << t.dump();
    EXPECT_EQ(t["sessionId"], id);
    EXPECT_EQ(t["source"], "live_stt");
    turned += t["text"].get<std::string>();
  }
  // The turns hold the whole transcript, not the last window's text alone.
  EXPECT_EQ(turned, text);

  // The session, open beside home after the stop, shows in its transcript tab every
  // character of the transcript.
  {
    auto page = main_page();
    std::string shown;
    ASSERT_TRUE(eventually([&] {
      shown.clear();
      try {
        for (auto& t : page.evaluate(kTranscriptTabText)) shown += t.get<std::string>();
      } catch (const std::exception& e) {
        shown = e.what();
        return false;
      }
      return without_spaces(shown) == text;
    }, 30s, 500ms)) << "the transcript tab shows " << shown.size() << " of " << text.size() << " characters: \"" << shown << "\"";
    screenshot("recording-real-transcript-tab.png");
  }
  auto finalize = requests("POST", P + ":finalize");
  ASSERT_EQ(finalize.size(), 1u);
  EXPECT_EQ(finalize[0]["json"], json::parse(R"({"generateSummary":false,"generatePlaylist":false,"generateQuiz":false,"derivedPlan":{}})"));
  EXPECT_EQ(requests("PUT", P + "/organization")[0]["json"], json({{"folderId", "f-weekly"}}));

  // The three files: 16 kHz mono, with the tones in them; each at least as long as the
  // time between both captures writing and the stop key, at most as the recording.
  std::map<std::string, tessaran::audio::testing::WavContents> wav;
  for (const char* part : {"mic", "sys", "mix"}) {
    auto w = read_wav(recordings / (id + "_" + part + ".wav"));
    ASSERT_TRUE(w) << part;
    EXPECT_EQ(w->sample_rate, 16000u) << part;
    EXPECT_EQ(w->channels, 1u) << part;
    EXPECT_EQ(w->bits, 16u) << part;
    const double seconds = double(w->samples.size()) / 16000;
    EXPECT_GT(seconds, before_stop_s - 0.3) << part;
    EXPECT_LT(seconds, recorded_s) << part;
    EXPECT_GT(rms(w->samples, 16000, 7 * 16000), 0.05) << part;
    wav[part] = std::move(*w);
  }

  // The uploaded bytes are the mixed file's.
  const std::string mixed = read_file(recordings / (id + "_mix.wav"));
  const std::string digest = tessaran::sha256_hex(mixed);
  auto commit = requests("POST", P + "/audio:commit").back()["json"];
  EXPECT_EQ(commit["expectedPayloadSha256"], digest);
  EXPECT_EQ(commit["expectedSizeBytes"], mixed.size());
  bool stored = false;
  const json storage = service_->exchange_log()["storage"];
  for (auto& o : storage)
    if (o["sha256"] == digest && o["size"] == mixed.size()) stored = true;
  EXPECT_TRUE(stored) << "no stored object with the mixed file's digest " << digest;

  json session;
  const json sessions = backend()["sessions"];
  for (auto& s : sessions)
    if (s["id"] == id) session = s;
  EXPECT_EQ(session["status"], "finalized");
  EXPECT_EQ(session["mode"], "meeting");
  EXPECT_EQ(session["folderId"], "f-weekly");
  std::cout << "session at the stand-in: " << session.dump() << "\n"
            << "transcript: " << text.size() << " characters of \"a\"; chunks " << chunks[0]["json"]["chunks"].size()
            << ", turns " << turns[0]["json"]["turns"].size() << "\n"
            << "uploaded: " << mixed.size() << " bytes, sha256 " << digest << "\n"
            << "files (s): mic " << wav["mic"].samples.size() / 16000.0 << ", sys " << wav["sys"].samples.size() / 16000.0
            << ", mix " << wav["mix"].samples.size() / 16000.0 << " (samples " << wav["mic"].samples.size() << ", "
            << wav["sys"].samples.size() << ", " << wav["mix"].samples.size() << "); from the press to the dialog "
            << recorded_s << " s\n";
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

}  // namespace
