// A process set up for recording tests: Documents and the trace folder in a
// temporary home, a scripted backend, fake recognisers, a fake shell.
#pragma once

#include "audio/fake_backend.h"
#include "audio/fake_recognizers.h"
#include "audio/recording.h"
#include "fakes/wav_reader.h"
#include "fakes/command_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessaran::audio::testing {

namespace fs = std::filesystem;

struct RecordingFixture : ::testing::Test {
  fs::path home = fs::temp_directory_path() / ("tessaran-rec-" + std::to_string(::getpid()));
  fs::path recordings = home / "Documents" / "Tessaran" / "recordings";
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeLocalRecognizer> local = std::make_shared<FakeLocalRecognizer>();
  std::shared_ptr<FakeTranslationRecognizer> translation = std::make_shared<FakeTranslationRecognizer>();
  std::shared_ptr<AppState> state = AppState::create_with(BackendConfig{}, AudioCache{});
  std::shared_ptr<tessaran::testing::FakeApp> app = std::make_shared<tessaran::testing::FakeApp>();

  void SetUp() override {
    // Building the table installs the real seams; the fakes replace them afterwards.
    tessaran::command_table();
    fs::remove_all(home);
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    backend->devices = {FakeDevice{"a", "Mic A"}, FakeDevice{"b", "Mic B"}};
    set_audio_backend(backend);
    set_live_recognizers(fake_recognizers(local, translation));
    set_connect_cloud_stream(nullptr);
  }
  void TearDown() override {
    force_stop_recording(state, *app);
    set_connect_cloud_stream(nullptr);
    set_live_recognizers({});
    set_audio_backend(nullptr);
    fs::remove_all(home);
  }

  void reset_backend() {
    backend = std::make_shared<FakeBackend>();
    backend->devices = {FakeDevice{"a", "Mic A"}};
    set_audio_backend(backend);
  }
  tessaran::testing::CallResult call(const std::string& name, const std::string& args = "{}") {
    return tessaran::testing::call_command(name, args, state, app);
  }
  tessaran::testing::CallResult start(const std::string& session, const std::string& extra = "") {
    return call("start_recording", R"({"sessionId":")" + session + R"(","mode":"ondevice")" + extra + "}");
  }
  nlohmann::json status() { return call("get_recording_status").value(); }
  fs::path file(const std::string& name) { return recordings / name; }
  void write_file(const std::string& name, const std::string& content) {
    fs::create_directories(recordings);
    std::ofstream(file(name), std::ios::binary) << content;
  }
  std::string read_file(const std::string& name) {
    std::ifstream in(file(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

}  // namespace tessaran::audio::testing
