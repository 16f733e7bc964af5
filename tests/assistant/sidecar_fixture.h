// A private world for the server tests: model folders under a temporary
// directory, the fake server on PATH as "llama-server", a free port, and a
// server supervisor whose waits end as soon as what they wait for has happened.
#pragma once

#include "assistant/sidecar.h"
#include "fakes/command_harness.h"
#include "fakes/eventually.h"
#include "fakes/fake_llama_server/running.h"
#include "state.h"
#include "support/settings.h"
#include "fakes/temp_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessaran::testing {

namespace fs = std::filesystem;

// Waits that end when the server answers or the child is gone (never later than
// the bound), so that the texts count one check per wait.
inline assistant::SidecarTiming settled_timing() {
  assistant::SidecarTiming t;
  t.restart_pause = std::chrono::milliseconds(0);
  t.ready_wait = [](const std::function<bool()>& settled) {
    eventually(settled, std::chrono::seconds(30), std::chrono::milliseconds(10));
  };
  t.last_lines_limit = std::chrono::seconds(30);
  return t;
}

class SidecarWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(models_);
    program_ = root_ / "bin" / "llama-server";
    fs::create_symlink(fake_server_program(), program_);
    setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    port_ = free_port();
    settings::replace({{"sidecar_port", std::to_string(port_)}, {"sidecar_ready_attempts", "3"}});
    for (const char* v : {"FAKE_LLAMA_HELP", "FAKE_LLAMA_LINES", "FAKE_LLAMA_EXIT", "FAKE_LLAMA_READY_MS",
                          "FAKE_LLAMA_READY_FILE", "FAKE_LLAMA_ARGV_FILE", "FAKE_LLAMA_PID_FILE", "FAKE_LLAMA_TAIL"})
      unsetenv(v);
    state_ = AppState::create_with(BackendConfig{}, AudioCache{});
    use_timing(settled_timing());
    app_ = std::make_shared<FakeApp>();
  }
  void TearDown() override {
    sidecar().stop();
    if (foreign_) {
      foreign_->terminate();
      foreign_->wait();
    }
  }

  // A supervisor of its own with these waits.
  void use_timing(assistant::SidecarTiming timing) {
    state_->sidecar = std::make_shared<assistant::Sidecar>(std::move(timing));
  }
  assistant::Sidecar& sidecar() { return *state_->sidecar; }
  bool holds_child() { return sidecar().child_pid().has_value(); }

  fs::path put_model(const char* name = "gemma-4-E2B-it-Q4_0.gguf") {
    std::ofstream(models_ / name) << "gguf";
    return models_ / name;
  }
  CallResult call(const std::string& name, const std::string& args = "{}") {
    return call_command(table_of<register_sidecar_commands>(), name, args, state_, app_, std::chrono::seconds(60));
  }
  // The fake started by the test itself, as another program would.
  void start_foreign_server() {
    std::string error;
    foreign_ = start_fake_server(port_, error);
    ASSERT_TRUE(foreign_) << error;
    ASSERT_TRUE(assistant::check_sidecar_health());
  }
  std::string base_argv() const {
    return program_.string() + " --model " + (models_ / "gemma-4-E2B-it-Q4_0.gguf").string() +
           " --host 127.0.0.1 --port " + std::to_string(port_) + " --ctx-size 4096 --n-gpu-layers 999";
  }

  TempFolders home_{"sidecar"};
  fs::path root_ = home_.root, models_ = home_.model_dir(), program_;
  uint16_t port_ = 0;
  std::optional<process::Child> foreign_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<FakeApp> app_;
};

}  // namespace tessaran::testing
