// Starts a recording under <home>/Documents and keeps it running until the process
// is killed. Arguments: <home> <session id> <ready file> [<device index> <progress file>].
// Without a device: the default microphone with system audio. With one: that
// microphone alone, and the number of samples that reached the recogniser (each
// after it was written to the WAV file) kept in <progress file>.
#include "audio/fake_recognizers.h"
#include "audio/recording.h"
#include "fakes/fake_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  using namespace tessaran;
  if (argc != 4 && argc != 6) return 2;
  ::setenv("HOME", argv[1], 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(argv[1]) + "/.config").c_str(), 1);
  std::filesystem::create_directories(std::string(argv[1]) + "/.config");  // the recording journal's home
  auto state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<testing::FakeApp>();
  auto local = std::make_shared<audio::testing::FakeRecognizer>();
  state->recorder = audio::make_recorder({local, std::make_shared<audio::testing::FakeRecognizer>()}, nullptr);
  audio::StartOptions o;
  o.session_id = argv[2];
  o.mode = "ondevice";
  o.capture_system = argc == 4;
  if (argc == 6) o.device_index = std::stoull(argv[4]);
  if (auto err = audio::start_recording(state, app, o)) {
    std::fprintf(stderr, "start failed: %s\n", err->c_str());
    return 1;
  }
  std::ofstream(argv[3]) << "ready\n";
  size_t reported = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (argc != 6) continue;
    size_t n = local->accepted_count();
    if (n == reported) continue;
    const std::string progress = argv[5], temp = progress + ".tmp";
    std::ofstream(temp) << n << "\n";
    std::filesystem::rename(temp, progress);
    reported = n;
  }
}
