// What the real-program cases share: the program's home of their own with the
// stand-in service, the desktop, and the program's log, screenshots and the
// stand-in's request log.
#pragma once

#include "child_process.h"
#include "fakes/eventually.h"
#include "fakes/local_service.h"
#include "private_desktop.h"
#include "program_home.h"
#include "program_ui.h"
#include "screen.h"
#include "support/digest.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::testing {

template <class Base = ::testing::Test>
class ProgramCase : public Base {
 protected:
  // The build folder, the stand-in, and a home in the temporary folder
  // ("tessaran-<name>-<pid>") made ready for the program; false when it is not.
  bool make_home(const std::string& name) {
    build_ = std::getenv("TESSARAN_BUILD_DIR");
    service_.emplace();
    scratch_.emplace(std::filesystem::temp_directory_path() / ("tessaran-" + name + "-" + std::to_string(getpid())));
    home_ = scratch_->path;
    return prepare_program_home(home_, service_->origin());
  }
  std::filesystem::path program() const { return build_ / "tessaran-desktop"; }
  std::filesystem::path app_folder() const { return home_ / "config" / "TessaranDesktop"; }
  std::string log() const { return read_file(app_folder() / "tessaran.log"); }
  // How often `text` stands in the log.
  int logged(const std::string& text) const {
    const std::string all = log();
    int n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }
  // The whole screen into the build's screenshots folder; false when it failed.
  bool screenshot(const std::string& name) const {
    std::filesystem::create_directories(build_ / "screenshots");
    const bool taken =
        std::system(("import -window root '" + (build_ / "screenshots" / name).string() + "'").c_str()) == 0;
    EXPECT_TRUE(taken) << name;
    return taken;
  }
  nlohmann::json backend() const { return service_->get("/__control/backend"); }
  // The signed-in account's requests to `path` (with `method`), oldest first.
  std::vector<nlohmann::json> requests(const std::string& method, const std::string& path) const {
    std::vector<nlohmann::json> out;
    const nlohmann::json recorded = backend();  // held: a range over a temporary's member dangles
    for (auto& r : recorded["requests"])
      if (r["method"] == method && r["path"] == path && r["uid"] == kGoogleUid) out.push_back(r);
    return out;
  }
  static bool key(const std::string& keys) { return std::system(("xdotool key " + keys).c_str()) == 0; }

  // The program's main window once its page has loaded and the window shows. With
  // TESSARAN_HOLD_UNDER_WAY set (the check that a stopped test leaves nothing), the
  // case is held there, the program and its children running, until it is stopped.
  std::optional<Window> shown_main_window(const ChildProcess& app) const {
    if (!eventually([&] { return logged("[shell] main loaded tessaran://app/") > 0; }, std::chrono::seconds(60)))
      return std::nullopt;
    auto window = x_->find(app.pid(), "Tessaran Desktop");
    if (!window || !eventually([&] { return x_->viewable(*window); }, std::chrono::seconds(20))) return std::nullopt;
    if (std::getenv("TESSARAN_HOLD_UNDER_WAY")) {
      std::cout << "[hold] the program's main window shows: held until the test is stopped" << std::endl;
      for (;;) ::pause();
    }
    return window;
  }

  // Starts the program with `env` into `app` and signs it in with the Google button:
  // its main window once the signed-in page has asked for its first reads, or nothing
  // (the case has failed).
  std::optional<Window> start_signed_in(std::optional<ChildProcess>& app, const ChildProcess::Env& env) {
    app.emplace(std::vector<std::string>{program().string()}, env, home_ / "program.out");
    const auto window = shown_main_window(*app);
    if (!window) {
      ADD_FAILURE() << "no main window; log:\n" << log();
      return std::nullopt;
    }
    if (!click_google_sign_in(*x_, app->pid(), *window)) {
      ADD_FAILURE() << "no sign-in screen";
      return std::nullopt;
    }
    if (!eventually([&] { return !requests("GET", "/system/orb-theme").empty(); }, std::chrono::seconds(30))) {
      ADD_FAILURE() << "not signed in; log:\n" << log();
      return std::nullopt;
    }
    return window;
  }

  // What a case on the X test environment is missing here, or nothing.
  static std::optional<std::string> missing_for_desktop() {
    if (!std::getenv("DISPLAY") || std::system("command -v Xvfb openbox xdotool import node >/dev/null") != 0)
      return "needs the X test environment (scripts/test-env.sh)";
    return std::nullopt;
  }

  // The desktop without key bindings (start_bare_desktop) on the case's home.
  ::testing::AssertionResult start_desktop() {
    start_bare_desktop(desktop_, home_);
    if (!desktop_->ready()) return ::testing::AssertionFailure() << desktop_->failure();
    x_ = &desktop_->x();
    return ::testing::AssertionSuccess();
  }

  // What a case that records is missing here (tools, the speech engine, the synthetic
  // model's Python modules), or nothing.
  static std::optional<std::string> missing_for_recording() {
    if (std::system("command -v Xvfb openbox xdotool import node pulseaudio paplay pactl sox >/dev/null") != 0)
      return "needs Xvfb, openbox, xdotool, ImageMagick, node, PulseAudio and sox (scripts/setup.sh)";
    if (!std::filesystem::exists(std::filesystem::path(std::getenv("TESSARAN_BUILD_DIR")) / "_libs" /
                                 "libsherpa-onnx-c-api.so"))
      return "needs the speech engine in _libs/";
    if (std::system("/usr/bin/python3 -c 'import onnx, numpy' 2>/dev/null") != 0)
      return "needs python3 with onnx and numpy for the synthetic model";
    return std::nullopt;
  }

  // `file` as the stand-in stored it for the session: a commit with its digest and size.
  bool uploaded(const std::string& id, const std::filesystem::path& file) const {
    const std::string bytes = read_file(file);
    for (auto& c : requests("POST", "/sessions/" + id + "/audio:commit"))
      if (c["status"] == 200 && c["json"]["expectedPayloadSha256"] == tessaran::sha256_hex(bytes) &&
          c["json"]["expectedSizeBytes"] == bytes.size())
        return true;
    return false;
  }
  // The signed PUTs of the session's recording to the stand-in's storage (no account).
  size_t recording_puts(const std::string& id) const {
    size_t n = 0;
    const nlohmann::json recorded = backend();
    for (auto& r : recorded["requests"]) {
      const std::string path = r["path"];
      if (r["method"] == "PUT" && path.rfind("/__storage/", 0) == 0 && path.find(id) != std::string::npos) ++n;
    }
    return n;
  }

  // Opens in the detail the session the search palette finds by `query`
  // (open_from_palette in the program's `window`): the player's play button, or
  // nothing after a screenshot `failed_shot`.
  std::optional<Shot::Band> open_session(const X11Probe::Rect& window, const std::string& query,
                                         const std::string& failed_shot) {
    const auto searched = [&] {
      const nlohmann::json recorded = backend();
      for (auto& r : recorded["requests"])
        if (r["uid"] == kGoogleUid && r["query"].get<std::string>().find(query) != std::string::npos) return true;
      return false;
    };
    auto play = open_from_palette(*x_, window, query, searched);
    if (!play) screenshot(failed_shot);
    return play;
  }

  std::optional<LocalService> service_;
  std::optional<ScratchFolder> scratch_;
  std::optional<PrivateDesktop> desktop_;
  std::filesystem::path build_, home_;
  X11Probe* x_ = nullptr;
};

}  // namespace tessaran::testing
