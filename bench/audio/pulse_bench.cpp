// The whole capture path on a PulseAudio server (PULSE_SERVER set, as by
// scripts/test-env.sh): a recording with microphone and system audio for a few
// seconds; process CPU per second of audio and per stream, and the samples that
// reached the files against the wall time.
#include "audio/recording.h"
#include "fakes/fake_app.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace tessaran;
namespace fs = std::filesystem;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_CapturePath_PulseRecording(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no PULSE_SERVER");
    return;
  }
  auto home = fs::temp_directory_path() / ("tessaran-bench-home-" + std::to_string(::getpid()));
  fs::create_directories(home / "Documents");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  auto app_state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<tessaran::testing::FakeApp>();
  const double seconds = 5;
  for (auto _ : state) {
    audio::StartOptions o;
    o.session_id = "bench";
    o.mode = "ondevice";
    o.capture_system = true;
    if (auto err = audio::start_recording(app_state, app, o)) {
      state.SkipWithError(err->c_str());
      break;
    }
    // Set-up (connections, FFT planning, the server's latency change) is not counted.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double c1 = cpu_seconds();
    auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto paths = audio::stop_recording(app_state, *app);
    state.SetIterationTime((c1 - c0) / wall / 2);  // CPU seconds per second of audio per stream
    state.counters["cpu_percent_per_stream"] = 100 * (c1 - c0) / wall / 2;
    auto size = [&](const char* name) {
      return double(fs::file_size(home / "Documents" / "Tessaran" / "recordings" / name) - 44) / 2;
    };
    const double total = wall + 1;
    state.counters["mic_samples_per_wall_s"] = size("bench_mic.wav") / total;
    state.counters["sys_samples_per_wall_s"] = size("bench_sys.wav") / total;
  }
  fs::remove_all(home);
}

}  // namespace

BENCHMARK(BM_CapturePath_PulseRecording)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
