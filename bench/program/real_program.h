// The real program as the benchmarks of a working session run it: a home of its own
// with the stand-in service (a signed-up account and a few recorded sessions), an X
// server with the compositing window manager, a sound server of its own, the speech
// engine with the stand-in's synthetic model, and WebKit's remote inspector to drive
// the main window's page as a user would (hour.js) and read its heap.
#pragma once

#include "../common/processes.h"
#include "page_session.h"

#include "e2e/child_process.h"
#include "net/http.h"
#include "stt/model_catalog.h"
#include "e2e/private_desktop.h"
#include "e2e/private_sound.h"
#include "e2e/program_home.h"
#include "e2e/program_ui.h"
#include "e2e/screen.h"
#include "fakes/eventually.h"
#include "fakes/local_service.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaran::bench {

namespace program_detail {
// A free TCP port on the loopback host for the inspector's server.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Seeded sessions the library lists: each with a recording, a transcript and turns.
inline nlohmann::json library(const std::string& owner) {
  nlohmann::json sessions = nlohmann::json::array();
  const char* titles[] = {"週次定例 - 予算と採用", "光合成の講義", "採用面談メモ"};
  for (int i = 0; i < 3; ++i) {
    nlohmann::json turns = nlohmann::json::array();
    std::string transcript;
    for (int t = 0; t < 12; ++t) {
      const std::string text = std::string(titles[i]) + "について、" + std::to_string(t + 1) + "つ目の論点を話します。";
      turns.push_back({{"id", "t" + std::to_string(t)}, {"stableKey", "k" + std::to_string(t)},
                       {"speakerLabel", t % 2 ? "田中" : "佐藤"}, {"startMs", t * 10'000}, {"endMs", t * 10'000 + 9'000},
                       {"text", text}});
      transcript += text + "\n";
    }
    sessions.push_back({{"owner", owner}, {"title", titles[i]}, {"mode", i == 1 ? "lecture" : "meeting"},
                        {"audioSeconds", 120}, {"turns", turns}, {"transcript", transcript}});
  }
  return sessions;
}
}  // namespace program_detail

class RealProgram {
 public:
  // `name` names the home in the temporary folder; `tone_seconds` is the length of the
  // square tone (the synthetic model hears it as "a") that the microphone plays. With a
  // `heard` text the speech model is installed beforehand, hearing the tone as that text
  // instead of "a" (one frame, one text: a lecture's text in accelerated time).
  RealProgram(const std::string& name, double tone_seconds, const std::string& heard = {}) {
    namespace fs = std::filesystem;
    build_ = TESSARAN_BENCH_BUILD_DIR;
    setenv("TESSARAN_SOURCE_DIR", TESSARAN_BENCH_SOURCE_DIR, 0);
    setenv("TESSARAN_BUILD_DIR", TESSARAN_BENCH_BUILD_DIR, 0);
    if (std::system("command -v Xvfb xfwm4 pulseaudio paplay sox node >/dev/null") != 0)
      throw std::runtime_error("needs Xvfb, xfwm4, PulseAudio, sox and node (scripts/setup.sh)");
    if (!fs::exists(build_ / "_libs" / "libsherpa-onnx-c-api.so"))
      throw std::runtime_error("needs the speech engine in " + (build_ / "_libs").string());
    scratch_.emplace(fs::temp_directory_path() / ("tessaran-bench-" + name + "-" + std::to_string(getpid())));
    home_ = scratch_->path;

    service_.emplace();
    service_->post("/__control", {{"features", {{"speechModel", true}}},
                                  {"users", {{testing::kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}},
                                  {"seed", {{"sessions", program_detail::library(testing::kGoogleUid)}}}});
    if (!testing::prepare_program_home(home_, service_->origin()))
      throw std::runtime_error("the test browser could not be registered");
    testing::start_compositing_desktop(desktop_, home_);
    if (!desktop_->ready()) throw std::runtime_error(desktop_->failure());
    sound_.emplace(home_ / "pulse", home_);
    if (!sound_->ready()) throw std::runtime_error("no sound server: " + testing::read_file(sound_->log()));
    if (std::system(("sox -n -r 48000 -c 1 -b 16 '" + tone().string() + "' synth " + std::to_string(tone_seconds) +
                     " square 440 vol 0.4")
                        .c_str()) != 0)
      throw std::runtime_error("sox could not make the tone");

    if (!heard.empty()) install_speech_model(heard);
    // The stand-in makes the speech model's archive while the program starts.
    {
      http::Request r;
      r.url = service_->origin() + stt::kSpeechModelPath;
      (void)http::send(r);
    }
    port_ = program_detail::free_port();
    auto env = testing::program_environment(home_);
    env["PULSE_SERVER"] = sound_->address();
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    env["XDG_RUNTIME_DIR"] = (home_ / "run").string();
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port_);
    program_.emplace(std::vector<std::string>{(build_ / "tessaran-desktop").string()}, env, home_ / "program.out");
    attach_pages();
  }

  // The inspector's clients of both pages: connected (their pages' inspector agents
  // on) or gone, so that what is measured meanwhile carries none of the inspector.
  void attach_pages() {
    const auto overlay = [](const std::string& url) { return url.find("view=overlay") != std::string::npos; };
    main_.emplace(PageSession::open(port_, [&](const std::string& url) { return !overlay(url); }, "main window"));
    overlay_.emplace(PageSession::open(port_, overlay, "overlay window"));
  }
  void detach_pages() {
    overlay_.reset();
    main_.reset();
  }

  // Signs in with the Google button (the browser stand-in answers) and loads hour.js;
  // returns once the application shell shows and the speech model is loaded.
  void sign_in() {
    main_->evaluate(R"js(new Promise((done, fail) => {
      const end = Date.now() + 60000;
      const look = () => {
        if (document.querySelector('[data-testid="sidebar"]')) return done('in');
        const google = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Googleでログイン'));
        if (google && !google.dataset.benchClicked) { google.dataset.benchClicked = '1'; google.click(); }
        if (Date.now() > end) return fail(new Error('the shell did not open'));
        setTimeout(look, 200);
      };
      look();
    }))js");
    const auto script = testing::read_file(std::filesystem::path(TESSARAN_BENCH_SOURCE_DIR) / "bench" / "program" / "hour.js");
    main_->evaluate("eval(" + nlohmann::json(script).dump() + ")");
    if (!testing::eventually([&] { return log().find("sherpa-onnx offline recognizer created") != std::string::npos; },
                             std::chrono::seconds(90), std::chrono::milliseconds(200)))
      throw std::runtime_error("the speech model was not loaded:\n" + log());
  }

  // One step of hour.js in the main window; its answer text.
  std::string step(const std::string& name, const std::string& arg = {}) {
    const std::string call = "window.__hour.run(" + nlohmann::json(name).dump() + ", " + nlohmann::json(arg).dump() + ")";
    auto v = main_->evaluate(call, true);
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  // The tone into the virtual microphone, to its end.
  void play_tone() const {
    const std::string cmd = "paplay --server=" + sound_->address() + " --device=micsink '" + tone().string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("paplay failed");
  }
  // The tone started; it plays until its end or stop_tone().
  void start_tone() {
    player_.emplace(std::vector<std::string>{"paplay", "--server=" + sound_->address(), "--device=micsink", tone().string()},
                    std::map<std::string, std::string>{}, home_ / "paplay.out");
  }
  void stop_tone() { player_.reset(); }

  // How the overlay shows once it follows a recording (within 10 s): "compact" (its
  // bar), "expanded" (the panel with the level) or "hidden".
  std::string overlay_shown() {
    return overlay_->evaluate(R"js(new Promise((done) => {
      const end = Date.now() + 10000;
      const look = () => {
        const bar = [...document.querySelectorAll('button')].some((b) => b.title === '停止して保存');
        const panel = document.querySelector('canvas[aria-label="音声レベル"]');
        if (bar || panel || Date.now() > end) return done(bar && !panel ? 'compact' : panel ? 'expanded' : 'hidden');
        setTimeout(look, 100);
      };
      look();
    }))js").get<std::string>();
  }

  // Characters of the live transcript the home card shows (-1 without the card).
  long live_transcript_length() {
    return main_->evaluate("document.querySelector('[data-testid=\"live-transcript\"]')?.textContent.trim().length ?? -1")
        .get<long>();
  }

  // More sessions of the signed-up account at the stand-in (seed entries as in library(),
  // without the owner); their ids.
  std::vector<std::string> seed_sessions(nlohmann::json sessions) {
    for (auto& s : sessions) s["owner"] = testing::kGoogleUid;
    const auto reply = service_->post("/__control", {{"seed", {{"sessions", sessions}}}});
    return reply["seed"]["sessions"].get<std::vector<std::string>>();
  }

  int pid() const { return program_->pid(); }
  const std::filesystem::path& home() const { return home_; }
  PageSession& main_page() { return *main_; }
  PageSession& overlay_page() { return *overlay_; }
  std::string log() const { return testing::read_file(home_ / "config" / "TessaranDesktop" / "tessaran.log"); }
  // A trace file the program writes in its runtime folder (audio/trace.h).
  std::string trace(const std::string& name) const { return testing::read_file(home_ / "run" / name); }

 private:
  std::filesystem::path tone() const { return home_ / "mic.wav"; }

  // The stand-in's synthetic speech model in the program's model folder, its one token `heard`.
  void install_speech_model(const std::string& heard) {
    const auto dir = home_ / "data" / "Tessaran" / "models" / std::string(stt::kSpeechModel.dir_name);
    const auto generator = std::filesystem::path(TESSARAN_BENCH_SOURCE_DIR) / "tests" / "stt" / "make_tiny_transducer.py";
    if (std::system(("/usr/bin/python3 '" + generator.string() + "' '" + dir.string() + "'").c_str()) != 0)
      throw std::runtime_error("the speech model could not be made");
    std::ofstream tokens(dir / "tokens.txt", std::ios::trunc);
    tokens << "<blk> 0\n" << heard << " 1\nb 2\n";
    if (!tokens.flush()) throw std::runtime_error("the speech model's tokens could not be written");
  }

  std::filesystem::path build_, home_;
  // Ended in reverse order: the pages' connections, the program, then its services.
  std::optional<testing::ScratchFolder> scratch_;
  std::optional<testing::LocalService> service_;
  std::optional<testing::PrivateDesktop> desktop_;
  std::optional<testing::PrivateSoundServer> sound_;
  int port_ = 0;
  std::optional<testing::ChildProcess> program_, player_;
  std::optional<PageSession> main_, overlay_;
};

// A process of the program's tree by what it is: the program, a web process, the
// network process, or another helper.
inline std::string process_kind(int pid, int program) {
  if (pid == program) return "program";
  const std::string name = process_name(pid);
  if (name.rfind("WebKitWebProces", 0) == 0) return "web";
  if (name.rfind("WebKitNetworkPr", 0) == 0) return "network";
  return "other";
}

}  // namespace tessaran::bench
