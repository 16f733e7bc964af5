// The whole capture path on a PulseAudio server (PULSE_SERVER set, as by
// scripts/test-env.sh): a recording with microphone and system audio against a bare
// client that reads the same two sources with the backend's fragments and throws
// the data away. Both run in turns in this process; CPU is the process's own, taken
// only while both streams deliver, per second of delivered audio and per stream,
// with each thread's share and wake-ups. The recording's frames are counted where
// the backend hands them over and compared with the samples in its WAV files. The
// bare client alone at other fragments shows how the floor follows the wake-ups.
// A third benchmark times a start: from start_recording (or the bare client's
// connect) to the first frame of each source and to the first sample written, with
// the sources idle and with sound playing into them.
#include "audio/pulse_env.h"
#include "audio/recording.h"
#include "audio/resampler.h"
#include "fakes/fake_app.h"

#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace tessaran;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using audio::Outcome;

constexpr int kRounds = 5;  // turns of reference and recording; the figures are medians
constexpr uint32_t kFragmentUs = audio::kRecordFragmentUs;  // the backend's fragment
constexpr auto kSettle = std::chrono::milliseconds(1000);  // after both streams deliver
constexpr auto kCounted = std::chrono::seconds(4);

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU time and wake-ups (voluntary context switches) of a thread.
struct ThreadStat {
  std::string name;
  uint64_t cpu_ns = 0, wakeups = 0;
};

// Every live thread of a process, by id.
std::map<long, ThreadStat> thread_stats(const std::string& proc = "/proc/self") {
  std::map<long, ThreadStat> out;
  DIR* d = ::opendir((proc + "/task").c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string base = proc + "/task/" + e->d_name;
    std::ifstream comm(base + "/comm"), sched(base + "/schedstat"), status(base + "/status");
    ThreadStat t;
    std::getline(comm, t.name);
    sched >> t.cpu_ns;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.wakeups = std::stoull(line.substr(24));
    out[std::atol(e->d_name)] = t;
  }
  ::closedir(d);
  return out;
}

// The sound server's own process, when its pid file sits beside its socket (its CPU
// is not ours; it is shown for what the streams cost it).
std::string server_proc() {
  std::string server = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  if (server.rfind("unix:", 0) != 0) return {};
  std::ifstream pid(fs::path(server.substr(5)).parent_path() / "pid");
  long n = 0;
  if (!(pid >> n) || n <= 0) return {};
  return "/proc/" + std::to_string(n);
}

double server_cpu_seconds() {
  static const std::string proc = server_proc();
  if (proc.empty()) return 0;
  uint64_t ns = 0;
  for (auto& [tid, t] : thread_stats(proc)) ns += t.cpu_ns;
  return double(ns) / 1e9;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// When a stream's first frames arrived, and when the first 16 kHz sample made of
// them was written: the recording writes in the call that hands the frames over,
// as soon as its resampler has a whole block, which a shadow resampler fed the same
// frame counts tells.
struct FirstFrames {
  std::atomic<int64_t> arrived_ns{0}, written_ns{0};
  std::mutex mutex;
  std::unique_ptr<audio::AudioResampler> shadow;
  void arrived() {
    int64_t none = 0;
    arrived_ns.compare_exchange_strong(none, now_ns());
  }
  void converted(size_t frames, uint32_t rate) {
    if (written_ns.load() || frames == 0) return;
    std::lock_guard lock(mutex);
    bool out = rate == audio::kTargetRate;
    if (!out) {
      if (!shadow) shadow = audio::AudioResampler::create(rate).take();
      out = !shadow->process(std::vector<float>(frames)).empty();
    }
    if (out) written_ns = now_ns();
  }
};

// Frames each stream delivered, as counted where they enter the measured code.
struct Delivered {
  std::atomic<uint64_t> mic{0}, sys{0};
  std::atomic<uint32_t> mic_rate{0}, sys_rate{0};  // set by the threads that open the streams
  FirstFrames mic_first, sys_first;
  double audio_seconds(uint64_t mic_frames, uint64_t sys_frames) const {
    return double(mic_frames) / mic_rate.load() + double(sys_frames) / sys_rate.load();
  }
};

struct Sample {
  Clock::time_point at;
  double cpu, server;
  uint64_t mic, sys;
  std::map<long, ThreadStat> threads;
};
Sample sample(const Delivered& d) {
  return {Clock::now(), process_cpu_seconds(), server_cpu_seconds(), d.mic.load(), d.sys.load(), thread_stats()};
}

// One counted interval: CPU seconds per second of audio per stream, and where it went.
struct Interval {
  double cpu_per_audio_s = 0;  // summed over both streams' audio
  double wall = 0, audio = 0, cpu = 0, server = 0;
  struct PerName {
    double cpu = 0, wakeups_per_s = 0;
  };
  std::map<std::string, PerName> by_thread;
};

Interval measure(const Delivered& d) {
  auto start = Clock::now() + std::chrono::seconds(10);
  while ((d.mic.load() == 0 || d.sys.load() == 0) && Clock::now() < start)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(kSettle);
  Sample a = sample(d);
  std::this_thread::sleep_for(kCounted);
  Sample b = sample(d);
  Interval r;
  r.wall = std::chrono::duration<double>(b.at - a.at).count();
  r.audio = d.audio_seconds(b.mic - a.mic, b.sys - a.sys);
  r.cpu = b.cpu - a.cpu;
  r.server = b.server - a.server;
  r.cpu_per_audio_s = r.audio > 0 ? r.cpu / r.audio : 0;
  for (auto& [tid, t] : b.threads) {
    auto before = a.threads.find(tid);
    ThreadStat t0 = before == a.threads.end() ? ThreadStat{} : before->second;
    auto& n = r.by_thread[t.name];
    n.cpu += double(t.cpu_ns - t0.cpu_ns) / 1e9;
    n.wakeups_per_s += double(t.wakeups - t0.wakeups) / r.wall;
  }
  return r;
}

// ---- The reference: one context, two record streams, data dropped. ----

class BareClient {
 public:
  BareClient(Delivered& d, const std::string& mic, pa_sample_spec mic_spec, uint32_t fragment_us = kFragmentUs)
      : d_(d), fragment_us_(fragment_us) {
    loop_ = pa_threaded_mainloop_new();
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "bare reference");
    pa_context_set_state_callback(
        ctx_, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop_);
    pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    pa_context_state_t st;
    while ((st = pa_context_get_state(ctx_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(st))
      pa_threaded_mainloop_wait(loop_);
    if (st == PA_CONTEXT_READY) {
      std::string monitor;
      pa_sample_spec sys_spec{};
      find_monitor(monitor, sys_spec);
      d_.mic_rate = mic_spec.rate;
      d_.sys_rate = sys_spec.rate;
      open(mic, mic_spec, &d_.mic, &d_.mic_first);
      open(monitor, sys_spec, &d_.sys, &d_.sys_first);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~BareClient() {
    pa_threaded_mainloop_lock(loop_);
    for (auto* s : streams_) {
      pa_stream_disconnect(s);
      pa_stream_unref(s);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    pa_threaded_mainloop_free(loop_);
  }
  bool ok() const { return streams_.size() == 2; }

 private:
  struct Counter {
    std::atomic<uint64_t>* frames;
    size_t frame_bytes;
    FirstFrames* first;
  };

  void wait(pa_operation* op) {
    while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    if (op) pa_operation_unref(op);
  }

  void find_monitor(std::string& monitor, pa_sample_spec& spec) {
    struct Q {
      pa_threaded_mainloop* loop;
      std::string sink, monitor;
      pa_sample_spec spec{};
    } q{loop_};
    wait(pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* q = static_cast<Q*>(u);
          if (i && i->default_sink_name) q->sink = i->default_sink_name;
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &q));
    wait(pa_context_get_sink_info_by_name(
        ctx_, q.sink.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          auto* q = static_cast<Q*>(u);
          if (!eol && i) {
            q->monitor = i->monitor_source_name ? i->monitor_source_name : "";
            q->spec = i->sample_spec;
          }
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &q));
    monitor = q.monitor;
    spec = q.spec;
    // The recording reads the mix as float unless it is 16-, 24- or 32-bit integer.
    if (spec.format != PA_SAMPLE_S16LE && spec.format != PA_SAMPLE_S24LE && spec.format != PA_SAMPLE_S32LE)
      spec.format = PA_SAMPLE_FLOAT32LE;
  }

  void open(const std::string& source, const pa_sample_spec& spec, std::atomic<uint64_t>* frames,
            FirstFrames* first) {
    auto* counter = &counters_[streams_.size()];
    *counter = {frames, pa_frame_size(&spec), first};
    pa_stream* s = pa_stream_new(ctx_, "bare", &spec, nullptr);
    pa_stream_set_read_callback(
        s,
        [](pa_stream* s, size_t, void* u) {
          auto* c = static_cast<Counter*>(u);
          const void* data;
          size_t n;
          while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
            if (data) {
              c->first->arrived();
              c->frames->fetch_add(n / c->frame_bytes, std::memory_order_relaxed);
            }
            pa_stream_drop(s);
          }
        },
        counter);
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(fragment_us_, &spec));
    if (pa_stream_connect_record(s, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      pa_stream_unref(s);
      return;
    }
    streams_.push_back(s);
  }

  Delivered& d_;
  uint32_t fragment_us_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::vector<pa_stream*> streams_;
  Counter counters_[2];
};

// ---- The recording, with its backend's deliveries counted. ----

class CountingLoopback : public audio::LoopbackSource {
 public:
  CountingLoopback(std::unique_ptr<audio::LoopbackSource> inner, Delivered& d) : inner_(std::move(inner)), d_(d) {}
  Outcome<audio::LoopbackFormat> mix_format() override {
    auto f = inner_->mix_format();
    if (f) d_.sys_rate = f.value().sample_rate;
    return f;
  }
  std::optional<std::string> initialize(const audio::LoopbackFormat& f) override { return inner_->initialize(f); }
  std::optional<std::string> start() override { return inner_->start(); }
  std::optional<size_t> next_packet_frames() override { return inner_->next_packet_frames(); }
  bool get_buffer(audio::LoopbackPacket& out) override {
    bool ok = inner_->get_buffer(out);
    if (ok && out.frames > 0) {
      d_.sys_first.arrived();
      d_.sys.fetch_add(out.frames, std::memory_order_relaxed);
      d_.sys_first.converted(out.frames, d_.sys_rate);  // written right after this call
    }
    return ok;
  }
  void release_buffer() override { inner_->release_buffer(); }
  void stop() override { inner_->stop(); }
  bool notify_when_pending(size_t frames, std::function<void()> ready) override {
    return inner_->notify_when_pending(frames, std::move(ready));
  }

 private:
  std::unique_ptr<audio::LoopbackSource> inner_;
  Delivered& d_;
};

class CountingBackend : public audio::AudioBackend {
 public:
  CountingBackend(std::shared_ptr<audio::AudioBackend> inner, Delivered& d) : inner_(std::move(inner)), d_(d) {}
  Outcome<std::vector<audio::InputDevice>> input_devices() override { return inner_->input_devices(); }
  Outcome<std::optional<audio::InputDevice>> default_input_device() override { return inner_->default_input_device(); }
  Outcome<audio::StreamConfig> default_input_config(const audio::InputDevice& dev) override {
    return inner_->default_input_config(dev);
  }
  Outcome<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::InputDevice& dev,
                                                                  const audio::StreamConfig& config,
                                                                  audio::DataCallback data,
                                                                  audio::ErrorCallback error) override {
    d_.mic_rate = config.sample_rate;
    const size_t frame_bytes = audio::bytes_per_sample(config.format) * config.channels;
    auto counted = [this, frame_bytes, data = std::move(data)](const void* p, size_t bytes) {
      d_.mic_first.arrived();
      d_.mic.fetch_add(bytes / frame_bytes, std::memory_order_relaxed);
      data(p, bytes);
      d_.mic_first.converted(bytes / frame_bytes, d_.mic_rate);
    };
    return inner_->build_input_stream(dev, config, std::move(counted), std::move(error));
  }
  std::unique_ptr<audio::LoopbackSource> open_loopback(audio::LoopbackError& error) override {
    auto inner = inner_->open_loopback(error);
    if (!inner) return nullptr;
    return std::make_unique<CountingLoopback>(std::move(inner), d_);
  }

 private:
  std::shared_ptr<audio::AudioBackend> inner_;
  Delivered& d_;
};

// What the recording must have written for `frames` delivered at `rate`: each
// frame's 16 kHz counterpart and the resampler's delay, flushed at the stop.
uint64_t expected_samples(uint64_t frames, uint32_t rate) {
  if (rate == audio::kTargetRate) return frames;
  return audio::AudioResampler::create(rate).take()->output_length(frames);
}

uint64_t wav_samples(const fs::path& p) { return (fs::file_size(p) - 44) / 2; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void print_threads(const char* what, const Interval& r) {
  std::fprintf(stdout, "  %-9s %.3f%% of a core per stream (%.2f ms CPU over %.2f s of audio):", what,
               100 * r.cpu_per_audio_s, 1000 * r.cpu, r.audio);
  for (auto& [name, t] : r.by_thread)
    if (t.cpu > 0.0005)
      std::fprintf(stdout, " %s %.1f ms, %.0f wake-ups/s;", name.c_str(), 1000 * t.cpu, t.wakeups_per_s);
  if (r.server > 0) std::fprintf(stdout, " (server: %.1f ms)", 1000 * r.server);
  std::fprintf(stdout, "\n");
}

// A private home for the recordings; the microphone the recording will use.
struct BenchSetup {
  fs::path home = fs::temp_directory_path() / ("tessaran-bench-home-" + std::to_string(::getpid()));
  fs::path recordings;
  std::shared_ptr<audio::AudioBackend> pulse = audio::make_pulse_backend();
  std::optional<audio::InputDevice> mic;
  pa_sample_spec mic_spec{};
  BenchSetup() {
    fs::create_directories(home / "Documents");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    recordings = audio::recordings_dir();
    if (auto found = pulse->default_input_device()) mic = found.value();
    if (!mic) return;
    auto cfg = pulse->default_input_config(*mic);
    if (!cfg) {
      mic.reset();
      return;
    }
    // The reference reads the microphone in the recording's format.
    mic_spec = {cfg.value().format == audio::SampleFormat::I16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE,
                cfg.value().sample_rate, uint8_t(cfg.value().channels)};
  }
  ~BenchSetup() { fs::remove_all(home); }

  // Nothing (and the benchmark skipped) without a server or a microphone.
  static std::unique_ptr<BenchSetup> open(benchmark::State& state) {
    if (!std::getenv("PULSE_SERVER")) {
      state.SkipWithError("no PULSE_SERVER");
      return nullptr;
    }
    auto setup = std::make_unique<BenchSetup>();
    if (!setup->mic) {
      state.SkipWithError("no default microphone");
      return nullptr;
    }
    return setup;
  }
};

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

audio::StartOptions on_device_with_system(const std::string& session_id) {
  audio::StartOptions o;
  o.session_id = session_id;
  o.mode = "ondevice";
  o.capture_system = true;
  return o;
}

// The state's recorder on a backend that counts what it delivers.
void count_with(AppState& state, std::shared_ptr<audio::AudioBackend> backend) {
  state.recorder = std::make_shared<audio::Recorder>(
      audio::RecorderParts{std::move(backend), state.recorder->parts().recognizers, nullptr, {}});
}

void BM_CapturePath_PulseRecordingVsBareClient(benchmark::State& state) {
  auto setup = BenchSetup::open(state);
  if (!setup) return;
  auto app_state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<tessaran::testing::FakeApp>();

  for (auto _ : state) {
    std::vector<double> bare_cpu, ours_cpu, ratios;
    uint64_t off_mic = 0, off_sys = 0, off_mix = 0, in_mic = 0, in_sys = 0;
    for (int round = 0; round < kRounds; ++round) {
      {
        Delivered d;
        BareClient bare(d, setup->mic->id, setup->mic_spec);
        if (!bare.ok()) {
          state.SkipWithError("the reference could not open its streams");
          return;
        }
        auto r = measure(d);
        bare_cpu.push_back(r.cpu_per_audio_s);
        print_threads("bare", r);
      }
      {
        Delivered d;
        count_with(*app_state, std::make_shared<CountingBackend>(setup->pulse, d));
        if (auto err = audio::start_recording(app_state, app, on_device_with_system("bench"))) {
          state.SkipWithError(err->c_str());
          return;
        }
        auto r = measure(d);
        audio::stop_recording(app_state, *app);
        ours_cpu.push_back(r.cpu_per_audio_s);
        ratios.push_back(r.cpu_per_audio_s / bare_cpu.back());
        print_threads("recording", r);
        // Every delivered frame is in the files.
        const uint64_t mic_w = wav_samples(setup->recordings / "bench_mic.wav");
        const uint64_t sys_w = wav_samples(setup->recordings / "bench_sys.wav");
        const uint64_t mix_w = wav_samples(setup->recordings / "bench_mix.wav");
        const uint64_t mic_x = expected_samples(d.mic, d.mic_rate), sys_x = expected_samples(d.sys, d.sys_rate);
        std::fprintf(stdout,
                     "  frames in: mic %llu @ %u Hz -> %llu samples expected, %llu written (mix %llu); "
                     "sys %llu @ %u Hz -> %llu expected, %llu written\n",
                     (unsigned long long)d.mic.load(), d.mic_rate.load(), (unsigned long long)mic_x, (unsigned long long)mic_w,
                     (unsigned long long)mix_w, (unsigned long long)d.sys.load(), d.sys_rate.load(),
                     (unsigned long long)sys_x, (unsigned long long)sys_w);
        off_mic += distance(mic_x, mic_w);
        off_sys += distance(sys_x, sys_w);
        off_mix += distance(mic_x, mix_w);
        in_mic += d.mic;
        in_sys += d.sys;
      }
    }
    const double bare = median(bare_cpu), ours = median(ours_cpu);
    state.SetIterationTime(ours);  // CPU seconds per second of audio per stream
    state.counters["ours_cpu_pct_per_stream"] = 100 * ours;
    state.counters["bare_cpu_pct_per_stream"] = 100 * bare;
    state.counters["ours_over_bare"] = median(ratios);  // of the turns run side by side
    state.counters["frames_in_mic"] = double(in_mic);
    state.counters["frames_in_sys"] = double(in_sys);
    state.counters["samples_off_mic"] = double(off_mic);
    state.counters["samples_off_sys"] = double(off_sys);
    state.counters["samples_off_mix"] = double(off_mix);
    if (off_mic || off_sys || off_mix) state.SkipWithError("the files do not hold every delivered frame");
  }
  state.SetLabel("medians of 5 turns; goal 0.5% of a core per stream");
}

// The reference alone at other fragment sizes: how the floor follows the wake-ups.
void BM_CapturePath_PulseBareClientByFragment(benchmark::State& state) {
  auto setup = BenchSetup::open(state);
  if (!setup) return;
  for (auto _ : state) {
    std::vector<double> cpu, wakeups;
    for (int round = 0; round < 3; ++round) {
      Delivered d;
      BareClient bare(d, setup->mic->id, setup->mic_spec, uint32_t(state.range(0)) * 1000);
      if (!bare.ok()) {
        state.SkipWithError("the reference could not open its streams");
        return;
      }
      auto r = measure(d);
      cpu.push_back(r.cpu_per_audio_s);
      double w = 0;
      for (auto& [name, t] : r.by_thread) w += t.wakeups_per_s;
      wakeups.push_back(w);
    }
    state.SetIterationTime(median(cpu));
    state.counters["bare_cpu_pct_per_stream"] = 100 * median(cpu);
    state.counters["wakeups_per_s"] = median(wakeups);
  }
  state.SetLabel("argument: fragment in ms; medians of 3 turns");
}

// From the start to the first frames, with the sources idle (nothing plays into the
// sinks, nobody else listens) or active (a tone plays into each sink and another
// client already reads each source, as a microphone in use would be). Turns of the
// bare client (connect, two record streams) and of start_recording alternate.
void BM_FirstFrame_PulseRecordingVsBareClient(benchmark::State& state) {
  auto setup = BenchSetup::open(state);
  if (!setup) return;
  const bool active = state.range(0) != 0;
  auto app_state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<tessaran::testing::FakeApp>();
  std::vector<std::unique_ptr<audio::testing::Child>> sound;
  if (active) {
    fs::create_directories(setup->home / "tones");
    audio::testing::write_tone(setup->home / "tones/mic.wav", 440, 120);
    audio::testing::write_tone(setup->home / "tones/sys.wav", 1000, 120);
    for (auto [tone, sink] : {std::pair{"mic.wav", "micsink"}, std::pair{"sys.wav", "sysout"}})
      sound.push_back(std::make_unique<audio::testing::Child>(std::vector<std::string>{
          "paplay", std::string("--device=") + sink, (setup->home / "tones" / tone).string()}));
    sound.push_back(audio::testing::keep_source_warm(setup->mic->id));
    sound.push_back(audio::testing::keep_source_warm("sysout.monitor"));
  }
  constexpr auto kLimit = std::chrono::seconds(5);
  auto since = [](Clock::time_point t0, const std::atomic<int64_t>& at) {
    return at.load() ? double(at.load() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              t0.time_since_epoch()).count()) / 1e6
                     : -1.0;
  };
  auto wait_for = [&](auto done) {
    for (auto end = Clock::now() + kLimit; !done() && Clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  for (auto _ : state) {
    std::vector<double> bare_mic, bare_sys, call, mic_in, sys_in, mic_out, sys_out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // players and listeners settle
    for (int round = 0; round < kRounds; ++round) {
      {
        Delivered d;
        auto t0 = Clock::now();
        BareClient bare(d, setup->mic->id, setup->mic_spec);
        if (!bare.ok() || !wait_for([&] { return d.mic_first.arrived_ns && d.sys_first.arrived_ns; })) {
          state.SkipWithError("the reference got no frames");
          return;
        }
        bare_mic.push_back(since(t0, d.mic_first.arrived_ns));
        bare_sys.push_back(since(t0, d.sys_first.arrived_ns));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the sinks go back to their pace
      {
        Delivered d;
        count_with(*app_state, std::make_shared<CountingBackend>(setup->pulse, d));
        auto t0 = Clock::now();
        if (auto err = audio::start_recording(app_state, app, on_device_with_system("first"))) {
          state.SkipWithError(err->c_str());
          return;
        }
        call.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        bool got = wait_for([&] { return d.mic_first.written_ns && d.sys_first.written_ns; });
        audio::stop_recording(app_state, *app);
        if (!got) {
          state.SkipWithError("the recording wrote no frame");
          return;
        }
        mic_in.push_back(since(t0, d.mic_first.arrived_ns));
        sys_in.push_back(since(t0, d.sys_first.arrived_ns));
        mic_out.push_back(since(t0, d.mic_first.written_ns));
        sys_out.push_back(since(t0, d.sys_first.written_ns));
        std::fprintf(stdout,
                     "  %s turn %d: bare mic %.0f ms, sys %.0f ms; recording (call %.0f ms) mic %.0f ms "
                     "(written %.0f), sys %.0f ms (written %.0f)\n",
                     active ? "active" : "idle", round, bare_mic.back(), bare_sys.back(), call.back(), mic_in.back(),
                     mic_out.back(), sys_in.back(), sys_out.back());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    state.SetIterationTime(median(mic_out) / 1000);
    state.counters["bare_mic_first_ms"] = median(bare_mic);
    state.counters["bare_sys_first_ms"] = median(bare_sys);
    state.counters["ours_start_call_ms"] = median(call);
    state.counters["ours_mic_first_ms"] = median(mic_in);
    state.counters["ours_sys_first_ms"] = median(sys_in);
    state.counters["ours_mic_written_ms"] = median(mic_out);
    state.counters["ours_sys_written_ms"] = median(sys_out);
  }
  state.SetLabel(active ? "sources active; medians of 5 turns" : "sources idle; medians of 5 turns");
}

}  // namespace

BENCHMARK(BM_FirstFrame_PulseRecordingVsBareClient)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapturePath_PulseRecordingVsBareClient)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CapturePath_PulseBareClientByFragment)
    ->Arg(10)
    ->Arg(20)
    ->Arg(50)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
