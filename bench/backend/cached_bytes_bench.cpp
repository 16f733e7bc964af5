// The cached-bytes answer of a one-hour recording (about 115 MB): the direct
// serialisation against a JSON tree of the same bytes and a plain loop of
// snprintf calls.
#include "audio/cache.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

namespace {

const std::vector<uint8_t>& hour_of_audio() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(115'200'044);
    std::minstd_rand r(7);
    for (auto& x : b) x = static_cast<uint8_t>(r());
    return b;
  }();
  return bytes;
}

void Direct(benchmark::State& state) {
  const auto& b = hour_of_audio();
  for (auto _ : state) benchmark::DoNotOptimize(tessaran::bytes_to_json_array(b));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void JsonTree(benchmark::State& state) {
  const auto& b = hour_of_audio();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json(b).dump());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void PlainLoop(benchmark::State& state) {
  const auto& b = hour_of_audio();
  for (auto _ : state) {
    std::string out = "[";
    char buf[8];
    for (size_t i = 0; i < b.size(); ++i) {
      int n = std::snprintf(buf, sizeof buf, i ? ",%u" : "%u", unsigned(b[i]));
      out.append(buf, size_t(n));
    }
    out += "]";
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

BENCHMARK(Direct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(JsonTree)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
