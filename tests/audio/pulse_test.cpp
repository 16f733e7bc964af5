// The recording on a real PulseAudio server: "vmic" as the microphone (fed through
// the "micsink" sink) and "sysout" as the speakers (its monitor is the system audio).
// Last, a server of the test's own that stops answering (SIGSTOP) in the middle of
// a start.
#include "audio/pulse_env.h"
#include "audio/recording_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace tessaran::audio {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

constexpr double kToneAmplitude = 0.4;  // write_tone's

// How many seconds of a tone of `freq` at kToneAmplitude `s` holds, wherever they lie
// and however they are cut up: its amplitude in each 50 ms window, summed. A window
// holds a whole number of cycles of every tone used here, so tones of other
// frequencies add nothing.
double tone_seconds(const std::vector<float>& s, double freq, double rate) {
  const size_t window = size_t(rate / 20);
  double seconds = 0;
  for (size_t at = 0; at + window <= s.size(); at += window)
    seconds += tone_amplitude(s, freq, rate, at, at + window) / kToneAmplitude / 20;
  return seconds;
}

// The real backend, whose microphone streams also keep what they hand the recorder
// (as mono float samples, after the recorder had them): what a paused recording was
// given and left out.
class HeardBackend : public AudioBackend {
 public:
  std::shared_ptr<AudioBackend> real = make_pulse_backend();
  std::mutex mutex;
  std::vector<float> heard;
  uint32_t rate = 0;

  double heard_seconds(double freq) {
    std::lock_guard lock(mutex);
    return rate ? tone_seconds(heard, freq, rate) : 0;
  }
  Outcome<std::vector<InputDevice>> input_devices() override { return real->input_devices(); }
  Outcome<std::optional<InputDevice>> default_input_device() override { return real->default_input_device(); }
  Outcome<StreamConfig> default_input_config(const InputDevice& device) override {
    return real->default_input_config(device);
  }
  Outcome<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const StreamConfig& config,
                                                           DataCallback data, ErrorCallback error) override {
    EXPECT_TRUE(config.format == SampleFormat::F32 || config.format == SampleFormat::I16) << format_name(config.format);
    rate = config.sample_rate;
    auto kept = [this, config, data = std::move(data)](const void* bytes, size_t size) {
      data(bytes, size);
      const size_t width = bytes_per_sample(config.format), frames = size / width / config.channels;
      std::lock_guard lock(mutex);
      for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (size_t c = 0; c < config.channels; ++c) {
          const size_t i = f * config.channels + c;
          sum += config.format == SampleFormat::F32 ? static_cast<const float*>(bytes)[i]
                                                    : static_cast<const int16_t*>(bytes)[i] / 32768.0f;
        }
        heard.push_back(sum / float(config.channels));
      }
    };
    return real->build_input_stream(device, config, std::move(kept), std::move(error));
  }
  std::unique_ptr<LoopbackSource> open_loopback(LoopbackError& error) override { return real->open_loopback(error); }
};

struct PulseRecording : RecordingFixture {
  static constexpr double kShortTone = 1.5;  // seconds
  fs::path tones = home / "tones";
  std::shared_ptr<HeardBackend> pulse = std::make_shared<HeardBackend>();
  std::unique_ptr<Child> warm_mic, warm_sys;
  int server_lock = -1;
  void SetUp() override {
    const char* server = std::getenv("PULSE_SERVER");
    if (!server) GTEST_SKIP() << "no private PulseAudio server (scripts/test-env.sh)";
    // One test at a time on the shared server: tones of parallel tests would mix
    // (CTest's resource lock does the same for its runs; this one also holds when
    // the test program is run by hand).
    std::string lock_path = std::string(server).substr(std::string(server).rfind(':') + 1) + ".tessaran-audio-tests";
    server_lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (server_lock >= 0) ::flock(server_lock, LOCK_EX);
    RecordingFixture::SetUp();
    state->recorder = std::make_shared<Recorder>(RecorderParts{pulse, {local, translation}, connect, bounds});
    fs::create_directories(tones);
    write_tone(tones / "mic.wav", 440, 20);
    write_tone(tones / "sys.wav", 1000, 20);
    for (const auto& [name, freq] : {std::pair{"mic-short", 440}, {"sys-short", 1000}, {"paused", 660}, {"resumed", 880}})
      write_tone(tones / (std::string(name) + ".wav"), freq, kShortTone);
    warm_mic = keep_source_warm("vmic");
    warm_sys = keep_source_warm("sysout.monitor");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  void TearDown() override {
    warm_mic.reset();
    warm_sys.reset();
    RecordingFixture::TearDown();
    if (server_lock >= 0) ::close(server_lock);
  }
  // Seconds of the tone of `freq` in the recording's file `name` as it stands.
  double file_tone_seconds(const std::string& name, double freq) {
    auto w = read_wav(file(name));
    return w ? tone_seconds(w->as_float(), freq, 16000) : 0;
  }
  // Waits until the file holds all but 50 ms of a short tone, the tone played whole.
  ::testing::AssertionResult holds_tone(const std::string& name, double freq) {
    double seconds = 0;
    if (eventually([&] { return (seconds = file_tone_seconds(name, freq)) >= kShortTone - 0.05; }, 30s, 50ms))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " holds " << seconds << " s of the " << freq << " Hz tone of "
                                         << kShortTone << " s after 30 s";
  }
  bool streams_running(bool system) {
    return eventually([&] {
      return !app->events_named("audio-level-mic").empty() &&
             (!system || !app->events_named("audio-level-system").empty());
    }, 20s);
  }
  double wav_seconds(const std::string& name) {
    auto w = read_wav(file(name));
    EXPECT_TRUE(w) << name;
    if (!w) return 0;
    EXPECT_EQ(w->sample_rate, 16000u);
    EXPECT_EQ(w->channels, 1u);
    EXPECT_EQ(w->bits, 16u);
    EXPECT_EQ(w->data_size + 36, w->riff_size);
    return double(w->samples.size()) / 16000.0;
  }
  std::vector<float> wav_samples(const std::string& name) {
    auto w = read_wav(file(name));
    return w ? w->as_float() : std::vector<float>{};
  }
};

// Tones played into the microphone and the speakers once both streams run: each
// file holds its tone whole and once, at 16 kHz, and the mix both.
TEST_F(PulseRecording, MicrophoneAndSpeakersGiveThreeFilesAtSixteenKilohertz) {
  ASSERT_TRUE(start("tone", R"(,"captureSystem":true)").ok);
  ASSERT_TRUE(streams_running(true)) << "no levels of both streams";
  {
    auto mic = play(tones / "mic-short.wav", "micsink");
    auto sys = play(tones / "sys-short.wav", "sysout");
    ASSERT_TRUE(holds_tone("tone_mic.wav", 440));
    ASSERT_TRUE(holds_tone("tone_sys.wav", 1000));
    ASSERT_TRUE(holds_tone("tone_mix.wav", 1000));
    ASSERT_TRUE(holds_tone("tone_mix.wav", 440));
  }
  ASSERT_TRUE(call("stop_recording").ok);

  for (auto [name, freq] : {std::pair{"tone_mic.wav", 440}, {"tone_sys.wav", 1000}, {"tone_mix.wav", 440}, {"tone_mix.wav", 1000}})
    EXPECT_NEAR(file_tone_seconds(name, freq), kShortTone, 0.05) << name << " at " << freq << " Hz";
  // The mix is written with the microphone's samples, one for one.
  EXPECT_EQ(wav_seconds("tone_mix.wav"), wav_seconds("tone_mic.wav"));
  auto m = wav_samples("tone_mic.wav"), s = wav_samples("tone_sys.wav");
  EXPECT_NEAR(dominant_frequency(m, 16000, 200, 2000), 440, 10);
  EXPECT_NEAR(dominant_frequency(s, 16000, 200, 2000), 1000, 10);
  EXPECT_LT(file_tone_seconds("tone_mic.wav", 1000), 0.05);
  EXPECT_LT(file_tone_seconds("tone_sys.wav", 440), 0.05);

  // Levels about ten times a second of each stream's sound, one per 1,600 samples.
  const double per_second_mic = double(app->events_named("audio-level-mic").size()) / wav_seconds("tone_mic.wav");
  const double per_second_sys = double(app->events_named("audio-level-system").size()) / wav_seconds("tone_sys.wav");
  EXPECT_NEAR(per_second_mic, 10, 1.5);
  EXPECT_NEAR(per_second_sys, 10, 1.5);
}

// A tone before the pause, one during it and one after the resume: the file holds
// the first and the last whole, and not the one the paused recording was handed.
TEST_F(PulseRecording, PauseLeavesOutWhatTheMicrophoneHeardMeanwhile) {
  ASSERT_TRUE(start("p").ok);
  ASSERT_TRUE(streams_running(false)) << "no levels of the microphone";
  {
    auto before = play(tones / "mic-short.wav", "micsink");
    ASSERT_TRUE(holds_tone("p_mic.wav", 440));
  }
  ASSERT_TRUE(call("pause_recording").ok);
  {
    auto during = play(tones / "paused.wav", "micsink");
    double heard = 0;
    ASSERT_TRUE(eventually([&] { return (heard = pulse->heard_seconds(660)) >= kShortTone - 0.02; }, 30s, 20ms))
        << "the recorder was handed " << heard << " s of the tone played during the pause";
  }
  ASSERT_TRUE(call("resume_recording").ok);
  {
    auto after = play(tones / "resumed.wav", "micsink");
    ASSERT_TRUE(holds_tone("p_mic.wav", 880));
  }
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_NEAR(file_tone_seconds("p_mic.wav", 440), kShortTone, 0.05);
  EXPECT_LT(file_tone_seconds("p_mic.wav", 660), 0.05) << "the paused part was recorded";
  EXPECT_NEAR(file_tone_seconds("p_mic.wav", 880), kShortTone, 0.05);
}

TEST_F(PulseRecording, InterviewModeRecognisesOnlyTheSystemAudio) {
  auto mic = play(tones / "mic.wav", "micsink");
  auto sys = play(tones / "sys.wav", "sysout");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(start("i", R"(,"captureSystem":true,"sessionMode":"interview")").ok);
  // A second of sound recognised, however late the speakers' stream starts.
  EXPECT_TRUE(eventually([&] { return local->accepted_count() > 16000; }, 30s, 50ms)) << local->accepted_count();
  ASSERT_TRUE(call("stop_recording").ok);
  std::lock_guard lock(local->mutex);
  ASSERT_GT(local->accepted.size(), 8000u);
  EXPECT_GT(tone_amplitude(local->accepted, 1000, 16000), 0.2);
  EXPECT_LT(tone_amplitude(local->accepted, 440, 16000), 0.01);
  // The microphone itself was recorded all the same.
  EXPECT_NEAR(dominant_frequency(wav_samples("i_mic.wav"), 16000, 200, 2000), 440, 10);
}

TEST_F(PulseRecording, DeviceListHasNoMonitorSourcesAndMarksTheDefault) {
  // The server has two monitors (sysout, micsink) and one microphone (vmic, the default).
  auto list = call("list_audio_devices").value();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["index"], 0);
  EXPECT_EQ(list[0]["is_default"], true);
  ASSERT_TRUE(start("d", R"(,"deviceIndex":0)").ok);
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_EQ(start("d", R"(,"deviceIndex":1)").body, "Device index 1 not found");
}

TEST_F(PulseRecording, KilledRecordingLeavesPlayableFiles) {
  const char* build = std::getenv("TESSARAN_BUILD_DIR");
  ASSERT_TRUE(build);
  auto mic = play(tones / "mic.wav", "micsink");
  auto ready = home / "ready";
  Child helper({std::string(build) + "/audio_record_helper", home.string(), "killed", ready.string()});
  ASSERT_TRUE(helper.running());
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 10s));
  // Killed once a second and a half of sound is on the disk (the header lags by less
  // than half a second).
  const auto written = [&] {
    std::error_code ec;
    const auto size = fs::file_size(file("killed_mic.wav"), ec);
    return ec ? 0 : size;
  };
  ASSERT_TRUE(eventually([&] { return written() >= 44 + 48000; }, 30s, 20ms)) << written();
  helper.kill_with(SIGKILL);
  for (auto name : {"killed_mic.wav", "killed_sys.wav", "killed_mix.wav"}) {
    SCOPED_TRACE(name);
    auto w = read_wav(file(name));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->riff_size, w->data_size + 36);
    EXPECT_LE(w->data_size + 44, w->file_size);
    EXPECT_GE(w->data_size, 32000u);  // at least the first second
  }
  EXPECT_NEAR(dominant_frequency(wav_samples("killed_mic.wav"), 16000, 200, 2000), 440, 10);
}

// A pipe source at 16 kHz, 16-bit: what is written to the pipe is what the stream gets.
struct PipeSource {
  std::string module;
  fs::path fifo;
  explicit PipeSource(const fs::path& path) : fifo(path) {
    std::string cmd = "pactl load-module module-pipe-source source_name=pipemic file=" + path.string() +
                      " format=s16le rate=16000 channels=1";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, p)) module = buf;
      ::pclose(p);
    }
    while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
  }
  ~PipeSource() {
    if (!module.empty()) std::system(("pactl unload-module " + module).c_str());
  }
};

// The device index of the pipe source (the one input that is not the default).
std::optional<int> pipe_index(const nlohmann::json& list) {
  std::optional<int> index;
  for (auto& d : list)
    if (d["is_default"] == false) index = d["index"].get<int>();
  return index;
}

TEST_F(PulseRecording, SixteenBitSamplesFromAPipeSourceReachTheFileExactly) {
  PipeSource pipe(home / "pipemic.fifo");
  ASSERT_FALSE(pipe.module.empty());
  auto list = call("list_audio_devices").value();
  std::optional<int> index = pipe_index(list);
  ASSERT_TRUE(index) << list.dump();
  ASSERT_TRUE(start("pipe", R"(,"deviceIndex":)" + std::to_string(*index)).ok);
  const std::vector<int16_t> pattern = {32767, -32768, 16384, 1, -1};
  std::vector<int16_t> written;
  for (int i = 0; i < 1600; ++i) written.insert(written.end(), pattern.begin(), pattern.end());
  {
    std::ofstream out(pipe.fifo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(written.data()), std::streamsize(written.size() * 2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(call("stop_recording").ok);
  auto w = read_wav(file("pipe_mic.wav"));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->samples.size(), written.size());
  const std::vector<int16_t> stored = {32766, -32767, 16383, 0, 0};
  for (size_t i = 0; i < w->samples.size(); ++i) ASSERT_EQ(w->samples[i], stored[i % 5]) << i;
}

// A recording killed after its microphone delivered 1.9 s: the header of the file
// it leaves counts all but less than half a second of it.
TEST_F(PulseRecording, KilledRecordingLosesLessThanHalfASecond) {
  const char* build = std::getenv("TESSARAN_BUILD_DIR");
  ASSERT_TRUE(build);
  PipeSource pipe(home / "pipemic.fifo");
  ASSERT_FALSE(pipe.module.empty());
  auto list = call("list_audio_devices").value();
  std::optional<int> index = pipe_index(list);
  ASSERT_TRUE(index) << list.dump();
  auto ready = home / "ready", progress = home / "progress";
  Child helper({std::string(build) + "/audio_record_helper", home.string(), "cut", ready.string(),
                std::to_string(*index), progress.string()});
  ASSERT_TRUE(helper.running());
  auto until = [](auto done) {
    for (auto end = Clock::now() + std::chrono::seconds(10); !done() && Clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(until([&] { return fs::exists(ready); }));

  const size_t delivered = 30'400;  // 1.9 s
  std::vector<int16_t> written(delivered);
  for (size_t i = 0; i < delivered; ++i) written[i] = int16_t(i % 2000 * 16);
  {
    std::ofstream out(pipe.fifo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(written.data()), std::streamsize(written.size() * 2));
  }
  auto reached = [&] {
    std::ifstream in(progress);
    size_t n = 0;
    return in >> n && n >= delivered;
  };
  ASSERT_TRUE(until(reached));
  helper.kill_with(SIGKILL);

  auto w = read_wav(file("cut_mic.wav"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->riff_size, w->data_size + 36);
  ASSERT_LE(w->data_size + 44, w->file_size);
  ASSERT_LE(w->samples.size(), delivered);
  const double lost = double(delivered - w->samples.size()) / 16000.0;
  EXPECT_LT(lost, 0.5) << "the header counts " << w->samples.size() << " of " << delivered << " samples";
  for (size_t i = 0; i < w->samples.size(); ++i) ASSERT_NEAR(w->samples[i], written[i], 1) << i;
}

// ---- a sound server that stalls mid-start ----

// The real backend; `stall_at` names the call before which the server is stopped.
class StallingBackend : public AudioBackend {
 public:
  std::shared_ptr<AudioBackend> real = make_pulse_backend();
  std::string stall_at;  // "default_input_device", "build_input_stream", "play" or ""
  std::function<void()> stop_server;
  std::atomic<bool> loopback_started{false};

  Outcome<std::vector<InputDevice>> input_devices() override { return real->input_devices(); }
  Outcome<std::optional<InputDevice>> default_input_device() override {
    if (stall_at == "default_input_device") stop_server();
    return real->default_input_device();
  }
  Outcome<StreamConfig> default_input_config(const InputDevice& device) override {
    return real->default_input_config(device);
  }
  Outcome<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const StreamConfig& config,
                                                           DataCallback data, ErrorCallback error) override {
    if (stall_at == "build_input_stream") {
      // The system audio's stream is up, so the microphone's shares its connection.
      EXPECT_TRUE(tessaran::testing::eventually([&] { return loopback_started.load(); }));
      stop_server();
    }
    auto built = real->build_input_stream(device, config, std::move(data), std::move(error));
    if (!built || stall_at != "play") return built;
    return Outcome<std::unique_ptr<InputStream>>(std::make_unique<Stream>(built.take(), stop_server));
  }
  std::unique_ptr<LoopbackSource> open_loopback(LoopbackError& error) override {
    auto source = real->open_loopback(error);
    if (!source) return nullptr;
    return std::make_unique<Loopback>(std::move(source), loopback_started);
  }

 private:
  struct Stream : InputStream {
    Stream(std::unique_ptr<InputStream> s, std::function<void()> stop) : real(std::move(s)), stop(std::move(stop)) {}
    std::optional<std::string> play() override {
      stop();
      return real->play();
    }
    std::unique_ptr<InputStream> real;
    std::function<void()> stop;
  };
  struct Loopback : LoopbackSource {
    Loopback(std::unique_ptr<LoopbackSource> s, std::atomic<bool>& started) : real(std::move(s)), started(started) {}
    Outcome<LoopbackFormat> mix_format() override { return real->mix_format(); }
    std::optional<std::string> initialize(const LoopbackFormat& f) override { return real->initialize(f); }
    std::optional<std::string> start() override {
      auto e = real->start();
      started = true;
      return e;
    }
    std::optional<size_t> next_packet_frames() override { return real->next_packet_frames(); }
    bool get_buffer(LoopbackPacket& out) override { return real->get_buffer(out); }
    void release_buffer() override { real->release_buffer(); }
    void stop() override { real->stop(); }
    bool notify_when_pending(size_t frames, std::function<void()> ready) override {
      return real->notify_when_pending(frames, std::move(ready));
    }
    std::unique_ptr<LoopbackSource> real;
    std::atomic<bool>& started;
  };
};

struct StalledServer : RecordingFixture {
  process::Child server;
  std::string socket, previous_server;
  std::shared_ptr<StallingBackend> stalling = std::make_shared<StallingBackend>();

  void SetUp() override {
    if (!process::find_on_path("pulseaudio")) GTEST_SKIP() << "no pulseaudio";
    RecordingFixture::SetUp();
    if (const char* s = std::getenv("PULSE_SERVER")) previous_server = s;
    socket = "unix:" + (home / "run" / "native").string();
    // Off the session bus: the test set-up's own server holds the bus name there.
    std::map<std::string, std::string> away;
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
      if (const char* v = std::getenv(name)) {
        away[name] = v;
        unsetenv(name);
      }
    auto started = process::Child::spawn(
        {.argv = {process::find_on_path("pulseaudio")->string(), "--daemonize=no", "--exit-idle-time=-1", "-n",
                  "--disallow-exit", "--log-target=file:" + (home / "pulse.log").string(),
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (home / "run" / "native").string(),
                  "--load=module-null-sink sink_name=sysout rate=48000 channels=2",
                  "--load=module-null-sink sink_name=micsink rate=48000 channels=1",
                  "--load=module-remap-source source_name=vmic master=micsink.monitor"}});
    for (const auto& [name, value] : away) setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(started) << started.error();
    server = started.take();
    ASSERT_TRUE(eventually([&] { return pactl({"info"}); }, 10s))
        << "the private sound server did not start: " << std::ifstream(home / "pulse.log").rdbuf();
    ASSERT_TRUE(pactl({"set-default-sink", "sysout"}) && pactl({"set-default-source", "vmic"}));
    setenv("PULSE_SERVER", socket.c_str(), 1);
    stalling->stop_server = [pid = server.pid()] { ::kill(static_cast<pid_t>(pid), SIGSTOP); };
    state->recorder = std::make_shared<Recorder>(RecorderParts{stalling, {local, translation}, connect, bounds});
  }
  void TearDown() override {
    if (server.pid() > 0) resume_server();
    RecordingFixture::TearDown();
    if (server.pid() > 0) {
      server.terminate();
      server.wait();
    }
    if (previous_server.empty()) unsetenv("PULSE_SERVER");
    else setenv("PULSE_SERVER", previous_server.c_str(), 1);
  }
  bool pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "-s", socket});
    args[0] = process::find_on_path("pactl").value_or("pactl").string();
    auto run = process::run_captured(args, 5s);
    return run.status && WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0;
  }
  void resume_server() { ::kill(static_cast<pid_t>(server.pid()), SIGCONT); }
};

TEST_F(StalledServer, StartFailsWithinItsBoundAndFreesTheRecording) {
  struct Case {
    const char* stall_at;
    const char* extra;  // start arguments
    const char* error;
  } cases[] = {
      {"default_input_device", "", "サウンドサーバーが応答しません（the sound server did not answer within 5 s）"},
      {"play", "", "Failed to play: the sound server did not answer within 5 s"},
      {"build_input_stream", R"(,"captureSystem":true)",
       "Failed to build stream: the sound server did not answer within 5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stall_at);
    stalling->stall_at = c.stall_at;
    stalling->loopback_started = false;
    auto r = start("stalled", c.extra);  // the harness waits 30 s at most
    EXPECT_EQ(r.body, c.error);

    resume_server();
    stalling->stall_at = "";
    auto again = start("after", c.extra);
    ASSERT_TRUE(again.ok) << again.body;
    const size_t levels = app->events_named("audio-level-mic").size();
    EXPECT_TRUE(eventually([&] { return app->events_named("audio-level-mic").size() > levels; }));
    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.body;
    EXPECT_EQ(stopped.value()["micPath"], file("after_mic.wav").string());
  }
}

// The server stops answering in the middle of a recording: the page hears of it
// within 5 s, and once the server answers again the recording goes on.
TEST_F(StalledServer, AStallDuringARecordingIsToldAndTheRecordingGoesOn) {
  stalling->stall_at = "";
  ASSERT_TRUE(start("on").ok);
  const auto mic_bytes = [&] {
    std::error_code ec;
    return fs::file_size(file("on_mic.wav"), ec);
  };
  ASSERT_TRUE(eventually([&] { return mic_bytes() > 44 + 16000; }, 10s));
  const auto stopped = Clock::now();
  stalling->stop_server();
  ASSERT_TRUE(eventually([&] { return !app->events_named(kStalledEvent).empty(); }, 10s, 50ms));
  EXPECT_LT(seconds_between(stopped, Clock::now()), 5.0);
  EXPECT_EQ(app->events_named(kStalledEvent)[0].payload, nlohmann::json({{"stalled", true}}));
  std::this_thread::sleep_for(1s);
  const auto during = mic_bytes();
  EXPECT_EQ(app->events_named(kStalledEvent).size(), 1u);  // told once

  resume_server();
  ASSERT_TRUE(eventually([&] { return app->events_named(kStalledEvent).size() == 2; }, 10s, 50ms));
  EXPECT_EQ(app->events_named(kStalledEvent)[1].payload, nlohmann::json({{"stalled", false}}));
  EXPECT_TRUE(eventually([&] { return mic_bytes() > during + 32000; }, 10s)) << "the recording did not go on";
  EXPECT_EQ(status()["isRecording"], true);
  ASSERT_TRUE(call("stop_recording").ok);
}

}  // namespace
}  // namespace tessaran::audio
