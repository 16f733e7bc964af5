// quick_transcribe's argument decoding through the registry against a plain
// from_chars loop (wall-clock rates); the batch commands' read and resampling of a
// one-hour cached WAV, window by window, against a one-pass reference loop of the
// same filter, alternated, with the peak memory of each.
#include "audio/cache.h"
#include "commands/registry.h"
#include "fakes/command_harness.h"
#include "fakes/fake_app.h"
#include "state.h"
#include "stt/batch.h"
#include "stt/sherpa.h"
#include "../common/figures.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace tessaran;

namespace {

const std::string& million_samples_json() {
  static const std::string text = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::string s = "{\"samples\":[";
    char buf[32];
    for (int i = 0; i < 1'000'000; ++i) {
      if (i) s += ',';
      auto r = std::to_chars(buf, buf + sizeof buf, d(rng));
      s.append(buf, r.ptr);
    }
    return s + "]}";
  }();
  return text;
}

// Without a model the command parses its samples and answers "Model not loaded":
// the call is all decoding.
void QuickTranscribeThroughRegistry(benchmark::State& state) {
  const std::string& text = million_samples_json();
  auto app_state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<testing::FakeApp>();
  for (auto _ : state) {
    auto r = testing::call_command(testing::table_of<register_stt_commands>(), "quick_transcribe", text, app_state, app);
    if (r.body != "Model not loaded") state.SkipWithError(r.body.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(QuickTranscribeThroughRegistry)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<float> from_chars_loop(const std::string& text) {
  std::vector<float> out;
  const char* p = text.data() + text.find('[') + 1;
  const char* end = text.data() + text.size();
  while (p < end && *p != ']') {
    float v;
    auto r = std::from_chars(p, end, v);
    out.push_back(v);
    p = r.ptr + 1;
  }
  return out;
}

void FromCharsReference(benchmark::State& state) {
  const std::string& text = million_samples_json();
  for (auto _ : state) benchmark::DoNotOptimize(from_chars_loop(text).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(FromCharsReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two above in alternated turns (the command first in every other round):
// wall-clock rates of the medians, their ratio and the load.
void QuickTranscribeVsFromChars(benchmark::State& state) {
  const std::string& text = million_samples_json();
  auto app_state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<testing::FakeApp>();
  bool ok = true;
  const auto timed = [](const auto& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto command = [&] {
    auto r = testing::call_command(testing::table_of<register_stt_commands>(), "quick_transcribe", text, app_state, app);
    ok = ok && r.body == "Model not loaded";
  };
  const auto reference = [&] { benchmark::DoNotOptimize(from_chars_loop(text).data()); };
  for (auto _ : state) {
    const auto [o, r] = bench::alternated(11, [&] { return timed(command); }, [&] { return timed(reference); });
    const double mb = double(text.size()) / 1e6;
    state.SetIterationTime(o);
    std::printf("quick_transcribe decoding %.1f MB: %.1f ms (%.0f MB/s wall clock), from_chars loop %.1f ms "
                "(%.0f MB/s), %.2fx; %s\n",
                mb, o * 1e3, mb / o, r * 1e3, mb / r, o / r, bench::load_note().c_str());
    std::fflush(stdout);
  }
  if (!ok) state.SkipWithError("the command answered otherwise");
}
BENCHMARK(QuickTranscribeVsFromChars)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

constexpr uint32_t kRate = 48'000;
constexpr size_t kHourSamples = size_t(kRate) * 3600;

// A one-hour 48 kHz mono 16-bit recording in a cache folder.
const fs::path& hour_cache() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tessaran-bench-cache-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::vector<int16_t> pcm(kHourSamples);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * std::sin(double(i) * 0.05));
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    uint32_t data = uint32_t(pcm.size() * 2);
    std::string head = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(kRate) +
                       le32(kRate * 2) + le16(2) + le16(16) + "data" + le32(data);
    static const fs::path removed_at_exit = d;
    std::atexit([] { fs::remove_all(removed_at_exit); });
    std::ofstream f(d / "hour.wav", std::ios::binary);
    f.write(head.data(), std::streamsize(head.size()));
    f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(data));
    return d;
  }();
  return dir;
}

// The batch commands' read: every window of the hour, converted from the mapped
// file as it is asked for.
size_t stream_windows() {
  AudioCache cache{hour_cache()};
  stt::CachedRecording rec;
  if (auto e = rec.open(cache, "hour")) {
    std::fprintf(stderr, "%s\n", e->c_str());
    return 0;
  }
  const size_t n = rec.size();
  const auto w = stt::BatchWindows::of(n);
  size_t seen = 0;
  for (size_t k = 0; k < w.count; ++k) {
    auto win = rec.window(k * stt::kHopSamples, stt::kWindowSamples);
    benchmark::DoNotOptimize(win.data());
    seen += win.size();
  }
  if (w.decode_tail) seen += rec.window(w.tail_start, n - w.tail_start).size();
  return seen;
}

// The least a one-pass reader can do with the same filter: read the file, skip
// the 44-byte header, convert and interpolate into the whole 16 kHz recording.
size_t one_pass_reference() {
  fs::path file = hour_cache() / "hour.wav";
  std::vector<uint8_t> bytes(fs::file_size(file));
  std::FILE* f = std::fopen(file.c_str(), "rb");
  size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + 44);
  size_t n = (got - 44) / 2;
  const double ratio = 16000.0 / kRate;
  std::vector<float> out(size_t(double(n) * ratio));
  for (size_t i = 0; i < out.size(); ++i) {
    double p = double(i) / ratio;
    size_t j = size_t(p);
    float s0 = float(pcm[j]) / 32768.0f;
    float s1 = j + 1 < n ? float(pcm[j + 1]) / 32768.0f : s0;
    out[i] = float(s0 + (s1 - s0) * (p - double(j)));
  }
  benchmark::DoNotOptimize(out.data());
  return out.size();
}

// The whole recording in memory, as the batch commands read it before.
size_t whole_file() {
  AudioCache cache{hour_cache()};
  auto bytes = read_cached_audio(cache, "hour");
  auto samples = stt::read_cached_wav(*bytes.value());
  return samples.value().size();
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Peak resident memory that `run` adds, in a fresh child process (MiB).
double peak_mib(size_t (*run)()) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const long before = status_kib("VmRSS:");
    run();
    const long grown = status_kib("VmHWM:") - before;
    [[maybe_unused]] auto w = ::write(fds[1], &grown, sizeof grown);
    ::_exit(0);
  }
  ::close(fds[1]);
  long grown = -1;
  [[maybe_unused]] auto r = ::read(fds[0], &grown, sizeof grown);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return double(grown) / 1024.0;
}

double seconds_of(size_t (*run)()) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(run());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


// Alternated rounds (the subject first in every other one), medians, the ratio,
// and the peak memory of each way in a child of its own.
void ReadAndResampleHourVsOnePass(benchmark::State& state) {
  hour_cache();
  const std::string load_before = bench::load_note();
  for (auto _ : state) {
    if (stream_windows() < one_pass_reference()) state.SkipWithError("the windows miss samples");
    const auto [o, r] = bench::alternated(5, [] { return seconds_of(stream_windows); },
                                   [] { return seconds_of(one_pass_reference); });
    state.SetIterationTime(o);
    const double mem_stream = peak_mib(stream_windows), mem_ref = peak_mib(one_pass_reference),
                 mem_whole = peak_mib(whole_file);
    state.counters["stream_ms"] = o * 1e3;
    state.counters["one_pass_ms"] = r * 1e3;
    state.counters["ratio"] = o / r;
    state.counters["stream_peak_MiB"] = mem_stream;
    std::printf("read + resample of one hour: windows from the mapped file %.0f ms, one-pass reference %.0f ms, "
                "%.2fx (goal at most 1.00x: %s); peak memory added: %.1f MiB (goal at most 64: %s), "
                "one pass %.0f MiB, the whole file read as before %.0f MiB; before: %s, after: %s\n",
                o * 1e3, r * 1e3, o / r, o / r <= 1.0 ? "met" : "not met", mem_stream, mem_stream <= 64 ? "met" : "not met",
                mem_ref, mem_whole, load_before.c_str(), bench::load_note().c_str());
    std::fflush(stdout);
  }
}
BENCHMARK(ReadAndResampleHourVsOnePass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
