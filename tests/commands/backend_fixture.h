// Shared set-up of the backend-exchange tests: a state with a private cache
// folder, a recording shell, and calls through the registry.
#pragma once

#include "fakes/command_harness.h"
#include "fakes/fake_app.h"
#include "state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessaran::testing {

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep apart the folders of tests that run at the same time
    // in separate processes.
    root = std::filesystem::temp_directory_path() /
           ("backend-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left files here, and some tests compare the whole
    // listing of the folder, so it has to start empty.
    std::filesystem::remove_all(root);
    cache_dir = root / "audio-cache";
    std::filesystem::create_directories(cache_dir);
    BackendConfig config;
    // A loopback address: backend requests of a test that sets no other origin stay on this
    // machine.
    config.default_api_base_url = "http://127.0.0.1:9";
    config.firebase_api_key = "test-key";
    state = AppState::create_with(config, AudioCache{cache_dir});
    app = std::make_shared<FakeApp>();
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  CallResult call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return call_command(table_of<register_api_proxy, register_cache_commands, register_upload_commands, register_session_event_commands>(), name, args.dump(), state, app);
  }
  static void write_file(const std::filesystem::path& p, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so a command called next reads the complete bytes.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path root, cache_dir;
  std::shared_ptr<AppState> state;
  std::shared_ptr<FakeApp> app;
};

}  // namespace tessaran::testing
