// Starts a recording with system audio under <home>/Documents and keeps it running
// until the process is killed. Arguments: <home> <session id> <ready file>.
#include "audio/recording.h"
#include "fakes/fake_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  using namespace tessaran;
  if (argc != 4) return 2;
  ::setenv("HOME", argv[1], 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(argv[1]) + "/.config").c_str(), 1);
  auto state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<testing::FakeApp>();
  audio::StartOptions o;
  o.session_id = argv[2];
  o.mode = "ondevice";
  o.capture_system = true;
  if (auto err = audio::start_recording(state, app, o)) {
    std::fprintf(stderr, "start failed: %s\n", err->c_str());
    return 1;
  }
  std::ofstream(argv[3]) << "ready\n";
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
