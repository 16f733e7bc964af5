// Our FFT resampler against libsoxr at its high-quality setting, on the same input:
// CPU per second of audio (the benchmark's time per iteration) and the stop-band
// depth (worst residual of sines above 8 kHz, relative to their level).
#include "audio/resampler.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using tessaran::audio::AudioResampler;

// The fixed seed gives both converters, and every repeat, identical samples.
std::vector<float> noise(size_t n) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

// The amplitude of 0.5 is the level `residual_db` divides by, so the two must change together.
std::vector<float> sine(double f, double rate, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = float(0.5 * std::sin(2 * M_PI * f * double(i) / rate));
  return v;
}

struct Soxr {
  soxr_t s = nullptr;
  explicit Soxr(double rate) {
    soxr_error_t err;
    auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    auto q = soxr_quality_spec(SOXR_HQ, 0);
    s = soxr_create(rate, 16000, 1, &err, &io, &q, nullptr);
  }
  ~Soxr() { soxr_delete(s); }
  void process(const float* in, size_t n, std::vector<float>& out) {
    size_t done_in = 0, done_out = 0;
    // Enough for input rates above 32 kHz: a 480-sample buffer at 48 kHz yields about 160 samples
    // on average and gets 304 slots.
    size_t room = n / 2 + 64;
    size_t base = out.size();
    out.resize(base + room);
    soxr_process(s, in, n, &done_in, out.data() + base, room, &done_out);
    // Drops the unused slots; the filter's delay can make the first calls return few samples or
    // none.
    out.resize(base + done_out);
  }
};

// Converts `in` in 10 ms buffers with either converter.
template <class Conv>
std::vector<float> run(Conv& c, const std::vector<float>& in, size_t buffer) {
  std::vector<float> out;
  out.reserve(in.size() / 2);
  // A last partial buffer is left out and the converter is not flushed, so its delayed tail never
  // reaches `out`.
  for (size_t pos = 0; pos + buffer <= in.size(); pos += buffer) c(in.data() + pos, buffer, out);
  return out;
}

// Skips the first quarter, about 0.5 s of a 2 s tone, so the filter's start-up doesn't count. The
// root of two turns a sine's RMS into its peak: a residual peak of 0.0005 against 0.5 gives -60
// dB. The 1e-20 floor turns silence into -400 dB, where `worst_stopband` starts.
double residual_db(const std::vector<float>& out) {
  double sum = 0;
  size_t from = out.size() / 4;  // settled
  for (size_t i = from; i < out.size(); ++i) sum += double(out[i]) * out[i];
  double rms = std::sqrt(sum / double(out.size() - from));
  return 20 * std::log10(std::max(rms * std::sqrt(2.0) / 0.5, 1e-20));
}

template <class Make>
double worst_stopband(double rate, Make make) {
  double worst = -400;
  for (double f : {8000.0, 8100.0, 8500.0, 9000.0, 12000.0, 20000.0}) {
    // A new converter for each tone, so that nothing of the previous one rings into the
    // measurement.
    auto conv = make();
    auto out = run(conv, sine(f, rate, size_t(rate) * 2), size_t(rate) / 100);
    worst = std::max(worst, residual_db(out));
  }
  return worst;
}

auto ours(double rate) {
  auto r = std::shared_ptr<AudioResampler>(AudioResampler::create(uint32_t(rate)).take());
  return [r](const float* p, size_t n, std::vector<float>& out) {
    auto o = r->process(p, n);
    out.insert(out.end(), o.begin(), o.end());
  };
}

auto theirs(double rate) {
  // `Soxr` deletes its raw handle in the destructor; sharing it lets the lambda be copied without
  // a second delete.
  auto s = std::make_shared<Soxr>(rate);
  return [s](const float* p, size_t n, std::vector<float>& out) { s->process(p, n, out); };
}

template <class Make>
void bench_converter(benchmark::State& state, Make make) {
  const double rate = double(state.range(0));
  const auto in = noise(size_t(rate));  // one second of audio per iteration
  // Created outside the timed loop, so set-up costs nothing there and filter state carries over
  // between iterations.
  auto conv = make(rate);
  size_t produced = 0;
  for (auto _ : state) {
    auto out = run(conv, in, size_t(rate) / 100);
    produced += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_per_s"] = double(produced) / double(state.iterations());
  // Runs after the timed loop, with converters of its own.
  state.counters["stopband_db"] = worst_stopband(rate, [&] { return make(rate); });
  state.SetLabel("time per iteration = CPU per second of audio");
}

void BM_Resampler_Ours(benchmark::State& s) { bench_converter(s, ours); }
void BM_Resampler_Soxr_HQ(benchmark::State& s) { bench_converter(s, theirs); }

}  // namespace

BENCHMARK(BM_Resampler_Ours)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Resampler_Soxr_HQ)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
