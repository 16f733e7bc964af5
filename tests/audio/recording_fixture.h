// A process set up for recording tests: Documents and the trace folder in a
// temporary home, a recorder with a scripted backend and fake recognisers, a fake
// shell.
#pragma once

#include "audio/fake_backend.h"
#include "audio/fake_recognizers.h"
#include "audio/recording.h"
#include "fakes/command_harness.h"
#include "fakes/eventually.h"
#include "fakes/wav_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessaran::audio::testing {

namespace fs = std::filesystem;
using tessaran::testing::eventually;

// Gives each test an empty home on disk and a recorder built from fakes, then drives recording
// through the same command table the page uses. SetUp points the process's environment at that
// home and puts a recorder into the state; call() passes the current state and app, so a test may
// replace either between calls. A derived fixture that wants another state must assign it before
// calling this SetUp, or that state gets no recorder.
struct RecordingFixture : ::testing::Test {
  // The process id keeps test programs running side by side apart; tests within one process share
  // the path, so SetUp empties it first.
  fs::path home = fs::temp_directory_path() / ("tessaran-rec-" + std::to_string(::getpid()));
  fs::path recordings = home / "Documents" / "Tessaran" / "recordings";
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeRecognizer> local = std::make_shared<FakeRecognizer>();
  std::shared_ptr<FakeRecognizer> translation = std::make_shared<FakeRecognizer>();
  ConnectCloudStream connect;
  RecordingBounds bounds;
  std::shared_ptr<AppState> state = AppState::create_with(BackendConfig{}, AudioCache{});
  std::shared_ptr<tessaran::testing::FakeApp> app = std::make_shared<tessaran::testing::FakeApp>();

  void SetUp() override {
    fs::remove_all(home);
    fs::create_directories(home / "Documents");
    fs::create_directories(home / ".config");
    fs::create_directories(home / "run");
    // The XDG rules require the runtime directory to be accessible to its owner alone (0700).
    fs::permissions(home / "run", fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    backend->devices = {FakeDevice{"a", "Mic A"}, FakeDevice{"b", "Mic B"}};
    local->otherwise = WindowText{"tail text", std::nullopt};
    use_recorder();
  }
  void TearDown() override {
    // Stops a recording a test left running before its folder is deleted beneath it.
    force_stop_recording(state, *app);
    fs::remove_all(home);
  }

  // The state's recorder from the fixture's parts; called again after changing them.
  void use_recorder() {
    state->recorder = std::make_shared<Recorder>(RecorderParts{backend, {local, translation}, connect, bounds});
  }
  // Leaves one microphone instead of two; the recognisers are kept, with whatever they have
  // gathered.
  void reset_backend() {
    backend = std::make_shared<FakeBackend>();
    backend->devices = {FakeDevice{"a", "Mic A"}};
    use_recorder();
  }
  tessaran::testing::CallResult call(const std::string& name, const std::string& args = "{}") {
    return tessaran::testing::call_command(tessaran::testing::table_of<register_audio_commands>(), name, args, state, app);
  }
  // `extra` is pasted in as raw JSON, so it must begin with a comma: `,"captureSystem":false`.
  tessaran::testing::CallResult start(const std::string& session, const std::string& extra = "") {
    return call("start_recording", R"({"sessionId":")" + session + R"(","mode":"ondevice")" + extra + "}");
  }
  nlohmann::json status() { return call("get_recording_status").value(); }
  fs::path file(const std::string& name) { return recordings / name; }
  void write_file(const std::string& name, const std::string& content) {
    fs::create_directories(recordings);
    std::ofstream(file(name), std::ios::binary) << content;
  }
  // A missing file reads as an empty string.
  std::string read_file(const std::string& name) {
    std::ifstream in(file(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

}  // namespace tessaran::audio::testing
