// quick_transcribe's argument decoding through the registry against a plain
// from_chars loop; reading and resampling a one-hour cached WAV against a minimal
// reference loop.
#include "audio/cache.h"
#include "commands/registry.h"
#include "fakes/command_harness.h"
#include "fakes/fake_app.h"
#include "state.h"
#include "stt/batch.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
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
    auto r = testing::call_command("quick_transcribe", text, app_state, app);
    if (r.body != "Model not loaded") state.SkipWithError(r.body.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(QuickTranscribeThroughRegistry)->Unit(benchmark::kMillisecond);

void FromCharsReference(benchmark::State& state) {
  const std::string& text = million_samples_json();
  for (auto _ : state) {
    std::vector<float> out;
    const char* p = text.data() + text.find('[') + 1;
    const char* end = text.data() + text.size();
    while (p < end && *p != ']') {
      float v;
      auto r = std::from_chars(p, end, v);
      out.push_back(v);
      p = r.ptr + 1;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(FromCharsReference)->Unit(benchmark::kMillisecond);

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
    std::ofstream f(d / "hour.wav", std::ios::binary);
    f.write(head.data(), std::streamsize(head.size()));
    f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(data));
    return d;
  }();
  return dir;
}

void ReadAndResampleHour(benchmark::State& state) {
  AudioCache cache{hour_cache()};
  for (auto _ : state) {
    auto bytes = read_cached_audio(cache, "hour");
    auto samples = stt::read_cached_wav(std::get<std::vector<uint8_t>>(bytes));
    benchmark::DoNotOptimize(std::get<std::vector<float>>(samples).data());
  }
}
BENCHMARK(ReadAndResampleHour)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves of the above: the cache's read, and the decoding and resampling.
void ReadCachedAudioHour(benchmark::State& state) {
  AudioCache cache{hour_cache()};
  for (auto _ : state) benchmark::DoNotOptimize(read_cached_audio(cache, "hour"));
}
BENCHMARK(ReadCachedAudioHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void DecodeAndResampleHour(benchmark::State& state) {
  AudioCache cache{hour_cache()};
  auto bytes = std::get<std::vector<uint8_t>>(read_cached_audio(cache, "hour"));
  for (auto _ : state) benchmark::DoNotOptimize(std::get<std::vector<float>>(stt::read_cached_wav(bytes)).data());
}
BENCHMARK(DecodeAndResampleHour)->Unit(benchmark::kMillisecond)->Iterations(3);

// The least a reader can do: read the file, skip the 44-byte header, convert and
// interpolate in one pass.
void ReferenceReadAndResampleHour(benchmark::State& state) {
  fs::path file = hour_cache() / "hour.wav";
  for (auto _ : state) {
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
  }
}
BENCHMARK(ReferenceReadAndResampleHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
