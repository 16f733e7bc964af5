/*
 * Runs the recording commands by name against a fake audio backend and checks their replies, the
 * events sent to the app, the log and the WAV files on disk. A typical test scripts devices or a
 * loopback source, starts a recording, feeds samples through the backend's last tap, stops, and
 * reads the files back. Changed time bounds and cloud connectors have to be in place before
 * use_recorder, and that before the start. CloudFixture adds a signed-in token and a replaceable
 * connector for the cloud mode. The elapsed clock and the cloud event forwarder are tested
 * directly, with made-up times and queued events.
 */
#include "audio/recording_exit.h"
#include "audio/recording_fixture.h"
#include "audio/signal.h"
#include "audio/storage_notice.h"
#include "support/log.h"

#include <sys/resource.h>

#include <csignal>
#include <thread>

namespace tessaran::audio {
namespace {

using namespace testing;
using tessaran::testing::CallResult;

// One row of the table of refused starts: what to break beforehand, what to send, and the exact
// error text expected back.
struct StartFailure {
  const char* name;
  // Null when the row needs no change to the backend, so it is tested before it is called.
  std::function<void(RecordingFixture&)> arrange;
  std::string args;  // extra keys after sessionId and mode
  std::string mode;
  // Pasted unescaped into the JSON request, so a row writes JSON escapes itself: the C++ literal
  // "a\\\\b" is a\\b in the request and a\b once parsed.
  std::string session;
  std::string error;
  // True for the two rows that fail at building or playing the stream, when the WAV files have
  // already been created. The other rows fail before any file is touched.
  bool truncates;  // the old files of the session are replaced by empty ones
};

class StartFailures : public RecordingFixture {};

// After each refused start nothing may be left behind: no running state, no open loopback, no live
// microphone stream, and no damage to older files unless the row says so. A good start at the end
// of each row proves that the refusal did not keep the recorder busy.
TEST_F(StartFailures, ErrorTextNothingRunningNoFileTruncated) {
  const std::vector<StartFailure> table = {
      {"cloud without a token", nullptr, R"(,"captureSystem":true)", "cloud", "s1", "Not authenticated", false},
      {"separator in the id", nullptr, "", "ondevice", "../s1", "Invalid session id", false},
      {"backslash in the id", nullptr, "", "ondevice", "a\\\\b", "Invalid session id", false},
      {"empty id", nullptr, "", "ondevice", "", "Invalid session id", false},
      {"control character", nullptr, "", "ondevice", "a\\u0001", "Invalid session id", false},
      {"index past the list", nullptr, R"(,"deviceIndex":2)", "ondevice", "s1", "Device index 2 not found", false},
      {"no default device", [](RecordingFixture& f) { f.backend->default_index.reset(); }, "", "ondevice", "s1",
       "No default input device", false},
      {"listing fails", [](RecordingFixture& f) { f.backend->enumerate_error = "boom"; }, R"(,"deviceIndex":0)",
       "ondevice", "s1", "Cannot enumerate devices: boom", false},
      {"no configuration", [](RecordingFixture& f) { f.backend->devices[0].config_error = "busy"; }, "", "ondevice",
       "s1", "No default config: busy", false},
      {"32-bit integer device",
       [](RecordingFixture& f) { f.backend->devices[0].config = {48000, 2, SampleFormat::I32}; }, "", "ondevice", "s1",
       "Unsupported sample format: I32", false},
      {"stream cannot be built", [](RecordingFixture& f) { f.backend->devices[0].build_error = "no device"; },
       R"(,"captureSystem":true)", "ondevice", "s1", "Failed to build stream: no device", true},
      {"stream cannot play", [](RecordingFixture& f) { f.backend->devices[0].play_error = "denied"; },
       R"(,"captureSystem":true)", "ondevice", "s1", "Failed to play: denied", true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // Each row begins with a fresh backend, so a fault set by the row before cannot cause this
    // row's error.
    reset_backend();
    backend->devices.push_back(FakeDevice{"b", "Mic B"});
    // Shared with every loopback the factory makes, so the test can still count the open ones
    // after the recorder has dropped its own.
    auto open_loopbacks = std::make_shared<std::atomic<int>>(0);
    backend->loopback = [open_loopbacks](LoopbackError&) {
      // The empty step list means the loopback has no packets to give; only its opening and
      // closing matter here.
      return std::make_unique<ScriptedLoopback>(LoopbackFormat{16000, 1, 16, 2, SampleFormat::I16},
                                                std::deque<ScriptedLoopback::Step>{}, open_loopbacks);
    };
    // Runs after the defaults above so that a row can override them.
    if (c.arrange) c.arrange(*this);
    // The earlier files are named after s1 even in rows with a bad id, since "../s1" must not
    // reach them either.
    for (auto suffix : {"_mic.wav", "_sys.wav", "_mix.wav"}) write_file(std::string("s1") + suffix, "earlier");

    auto r = call("start_recording",
                  R"({"sessionId":")" + c.session + R"(","mode":")" + c.mode + "\"" + c.args + "}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.error);
    EXPECT_EQ(status()["isRecording"], false);
    EXPECT_EQ(*open_loopbacks, 0);
    // There is no tap when the start failed before a stream was built. When there is one, its flag
    // is read under its own mutex.
    if (auto tap = backend->last_tap()) {
      std::lock_guard lock(tap->mutex);
      EXPECT_FALSE(tap->alive);
    }
    for (auto suffix : {"_mic.wav", "_sys.wav", "_mix.wav"}) {
      auto content = read_file(std::string("s1") + suffix);
      if (c.truncates) {
        // 44 bytes is a WAV header with no samples, which is what a file holds when it was created
        // but never fed.
        EXPECT_EQ(content.size(), 44u) << suffix;
      } else {
        EXPECT_EQ(content, "earlier") << suffix;
      }
    }
    // The slot is free again.
    reset_backend();
    // The id differs from s1, so this start depends only on the recorder being idle again.
    ASSERT_TRUE(start("ok").ok);
    ASSERT_TRUE(call("stop_recording").ok);
  }
}

TEST_F(RecordingFixture, SecondStartIsRefusedAndChangesNothing) {
  ASSERT_TRUE(start("first").ok);
  auto r = start("second");
  EXPECT_EQ(r.body, "Already recording");
  // The refusal has to come before any file is created, otherwise a second start with the id of an
  // old recording would empty its files.
  EXPECT_FALSE(fs::exists(file("second_mic.wav")));
  EXPECT_EQ(status()["sessionId"], "first");
}

// Either thread may win, so the checks ask for exactly one success and one refusal without naming
// which.
TEST_F(RecordingFixture, OverlappingStartsGiveOneRecording) {
  // Each thread writes its own element and both are joined before the reads, so the vector needs
  // no lock.
  std::vector<CallResult> results(2);
  std::thread a([&] { results[0] = start("one"); });
  std::thread b([&] { results[1] = start("two"); });
  a.join();
  b.join();
  int ok = results[0].ok + results[1].ok;
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(results[0].body == "Already recording" || results[1].body == "Already recording");
  // One tap shows that the loser was turned away before it opened the microphone, not after.
  EXPECT_EQ(backend->taps.size(), 1u);
}

TEST_F(RecordingFixture, StartStatusStopAndPaths) {
  write_file("s_sys.wav", "old");  // left by an earlier recording of the same id
  ASSERT_TRUE(start("s").ok);
  // The whole object is compared, so an extra or missing key in the status fails too.
  EXPECT_EQ(status(), nlohmann::json::parse(R"({"isRecording":true,"isPaused":false,"sessionId":"s"})"));
  auto tap = backend->last_tap();
  ASSERT_TRUE(tap->deliver_f32(std::vector<float>(1600, 0.5f)));
  ASSERT_TRUE(tap->deliver_f32(std::vector<float>(1600, 0.5f)));
  auto r = call("stop_recording");
  ASSERT_TRUE(r.ok) << r.body;
  auto paths = r.value();
  EXPECT_EQ(paths["micPath"], file("s_mic.wav").string());
  // s_sys.wav exists from before, yet the path is null: the reply tells what this recording wrote,
  // not what lies in the folder.
  EXPECT_TRUE(paths["systemPath"].is_null());
  EXPECT_TRUE(paths["mixedPath"].is_null());
  // Looks at the raw text because a parsed object is sorted by key. After the opening brace and
  // quote, position 2 means micPath is the first key.
  EXPECT_EQ(r.body.find("micPath"), 2u);
  auto wav = read_wav(file("s_mic.wav"));
  ASSERT_TRUE(wav);
  // Two deliveries of 1,600 samples, with none lost at the stop.
  EXPECT_EQ(wav->samples.size(), 3200u);
  // 0.5 * 32767 is 16383.5, and the conversion to 16 bits cuts the fraction off.
  EXPECT_EQ(wav->samples[0], 16383);
  EXPECT_FALSE(tap->deliver_f32({0.1f}));  // the stream is gone
  EXPECT_EQ(status(), nlohmann::json::parse(R"({"isRecording":false,"isPaused":false,"sessionId":null})"));
  EXPECT_EQ(call("stop_recording").body, "Not recording");
}

TEST_F(RecordingFixture, SystemAudioGivesThreeFiles) {
  // Ten packets of 160 mono 16-bit frames, 320 bytes each, make the 1,600 frames expected in the
  // system file.
  backend->loopback = [](LoopbackError&) {
    std::deque<ScriptedLoopback::Step> steps;
    for (int i = 0; i < 10; ++i)
      steps.push_back({false, LoopbackPacket{std::vector<uint8_t>(320, 0), 160, false}});
    return std::make_unique<ScriptedLoopback>(LoopbackFormat{16000, 1, 16, 2, SampleFormat::I16}, std::move(steps));
  };
  ASSERT_TRUE(start("s", R"(,"captureSystem":true)").ok);
  // One level event comes per packet, so ten of them mean that the whole script has been read
  // before the stop.
  ASSERT_TRUE(eventually([&] { return app->events_named("audio-level-system").size() == 10; }));
  backend->last_tap()->deliver_f32(std::vector<float>(1600, 0.25f));
  auto r = call("stop_recording");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value()["systemPath"], file("s_sys.wav").string());
  EXPECT_EQ(r.value()["mixedPath"], file("s_mix.wav").string());
  EXPECT_EQ(read_wav(file("s_sys.wav"))->samples.size(), 1600u);
  EXPECT_EQ(read_wav(file("s_mix.wav"))->samples.size(), 1600u);
  // Still ten: the stop itself sends no further level event.
  EXPECT_EQ(app->events_named("audio-level-system").size(), 10u);
}

// An index counts places in the backend's full list. The nameless device is left out of the reply
// but keeps its number, so the entries are 0, 2 and 3 and not 0, 1 and 2.
TEST_F(RecordingFixture, DeviceIndexSelectsFromTheSameListAsTheDeviceList) {
  backend->devices = {FakeDevice{"a", "A"}, FakeDevice{"b", std::nullopt}, FakeDevice{"c", "C"},
                      FakeDevice{"d", "C"}};
  backend->devices[2].config = {44100, 2, SampleFormat::I16};
  backend->default_index = 2;
  auto list = call("list_audio_devices");
  // Both devices called C are marked as default although only index 2 is, because the two cannot
  // be told apart by name.
  EXPECT_EQ(list.body, R"([{"index":0,"name":"A","is_default":false},{"index":2,"name":"C","is_default":true},)"
                       R"({"index":3,"name":"C","is_default":true}])");
  ASSERT_TRUE(start("s", R"(,"deviceIndex":2)").ok);
  // Device 2 is the one given 44,100 Hz. Had the index counted the entries of the reply, it would
  // have picked device 3.
  EXPECT_EQ(backend->last_tap()->config.sample_rate, 44100u);
  EXPECT_EQ(backend->last_tap()->config.channels, 2u);
  ASSERT_TRUE(call("stop_recording").ok);
  backend->enumerate_error = "gone";
  // The list command turns a failed listing into an empty list, while a start with an index
  // reports the failure as an error.
  EXPECT_EQ(call("list_audio_devices").body, "[]");
}

// Covers a negative number, the lowest 64-bit integer, a fraction and a number sent as a string.
// All are refused while the arguments are read, before a file exists.
TEST_F(RecordingFixture, DeviceIndexIsANonNegativeInteger) {
  for (const char* value : {"-1", "-9223372036854775808", "1.5", "\"0\""}) {
    auto r = start("s", std::string(R"(,"deviceIndex":)") + value);
    EXPECT_FALSE(r.ok) << value;
    // rfind with position 0 tests for a prefix; the rest of the message depends on the value.
    EXPECT_EQ(r.body.rfind("invalid args `deviceIndex` for command `start_recording`: ", 0), 0u) << r.body;
    EXPECT_FALSE(fs::exists(file("s_mic.wav"))) << value;
  }
  EXPECT_EQ(status()["isRecording"], false);
}

// Documents, else the home folder, else a folder relative to the current one.
TEST_F(RecordingFixture, RecordingsFolderFallsBackToHomeThenTheCurrentFolder) {
  fs::remove_all(home / "Documents");
  fs::create_directories(home / "cwd");
  const fs::path old_cwd = fs::current_path();
  struct Case {
    const char* label;
    bool with_home;
    fs::path expected_mic;  // as reported
    // The second case reports a relative path, so the file is looked up by its full path once the
    // current folder has been put back.
    fs::path on_disk;
  } cases[] = {
      {"no Documents", true, home / "Tessaran/recordings/h_mic.wav", home / "Tessaran/recordings/h_mic.wav"},
      {"no home either", false, "Tessaran/recordings/h_mic.wav", home / "cwd/Tessaran/recordings/h_mic.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.with_home) {
      ::unsetenv("HOME");
      // Moves into a scratch folder so that the relative recordings folder is not created where
      // the tests were launched.
      fs::current_path(home / "cwd");
    }
    auto started = start("h");
    auto stopped = call("stop_recording");
    // The current folder and HOME belong to the whole process. They are restored before the first
    // ASSERT, which would leave the test early and pass the changes on to later tests.
    fs::current_path(old_cwd);
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(started.ok) << started.body;
    ASSERT_TRUE(stopped.ok) << stopped.body;
    EXPECT_EQ(stopped.value()["micPath"], c.expected_mic.string());
    // No sample was delivered, so each file is only its 44-byte header.
    EXPECT_EQ(fs::file_size(c.on_disk), 44u);
  }
}

TEST_F(RecordingFixture, PermissionAnswers) {
  EXPECT_EQ(call("check_microphone_permission").body, "true");
  EXPECT_EQ(call("check_screen_capture_permission").body, R"({"status":"authorized","canRequest":false})");
  EXPECT_EQ(call("request_screen_capture_permission").body, "true");
}

TEST_F(RecordingFixture, PauseDropsMicrophoneBuffersUntilResume) {
  EXPECT_EQ(call("pause_recording").body, "Not recording");
  EXPECT_EQ(call("resume_recording").body, "Not recording");
  ASSERT_TRUE(start("s").ok);
  auto tap = backend->last_tap();
  tap->deliver_f32(std::vector<float>(160, 0.5f));
  ASSERT_TRUE(call("pause_recording").ok);
  // A second pause succeeds and changes nothing; one resume is enough to undo both.
  ASSERT_TRUE(call("pause_recording").ok);
  EXPECT_EQ(status()["isPaused"], true);
  tap->deliver_f32(std::vector<float>(1600, 0.5f));
  ASSERT_TRUE(call("resume_recording").ok);
  EXPECT_EQ(status()["isPaused"], false);
  tap->deliver_f32(std::vector<float>(160, 0.5f));
  // Stopping while paused must also clear the pause, or the idle status would still show it.
  ASSERT_TRUE(call("pause_recording").ok);
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_EQ(status()["isPaused"], false);
  // 160 samples before the pause and 160 after the resume; the 1,600 delivered in between are
  // dropped.
  EXPECT_EQ(read_wav(file("s_mic.wav"))->samples.size(), 320u);
}

// The paused flag given at a tick decides for the whole interval since the tick before. Ticks 3 to
// 7, at 1,500 to 3,500 ms, are paused and add nothing; tick 8 at 4,000 ms adds its full 500 ms,
// although the pause lasted until 3,900.
TEST(ElapsedTime, PausedIntervalsCountNothing) {
  using namespace std::chrono;
  const auto t0 = steady_clock::time_point{};
  // The clock is given every time from outside, so the test needs no sleep and gives the same
  // result on a slow machine.
  ElapsedClock clock(t0);
  uint64_t last = 0;
  for (int tick = 1; tick <= 8; ++tick) {
    auto now = t0 + milliseconds(500 * tick);
    bool paused = now > t0 + milliseconds(1200) && now < t0 + milliseconds(3900);
    last = clock.tick(now, paused);
    if (tick == 2) {
      EXPECT_EQ(last, 1000u);
    }
    if (tick == 5) {
      EXPECT_EQ(last, 1000u);
    }
  }
  EXPECT_EQ(last, 1500u);
  EXPECT_EQ(clock.tick(t0, false), 1500u);  // a clock reading earlier than the last adds nothing
}

TEST_F(RecordingFixture, ElapsedEventsStopWithTheRecording) {
  // Shortened before use_recorder, so the recorder starts with the 10 ms interval and the test
  // need not wait for real ticks.
  bounds.elapsed_interval = std::chrono::milliseconds(10);
  use_recorder();
  ASSERT_TRUE(start("s").ok);
  ASSERT_TRUE(eventually([&] { return app->events_named("recording-elapsed").size() >= 2; }));
  ASSERT_TRUE(call("stop_recording").ok);
  auto n = app->events_named("recording-elapsed").size();
  // A tick already running when the stop came may still land; none after it.
  std::this_thread::sleep_for(10 * bounds.elapsed_interval);
  // Takes in a tick that landed during the first wait. The second wait then has to pass without
  // any.
  n = std::max(n, app->events_named("recording-elapsed").size());
  std::this_thread::sleep_for(10 * bounds.elapsed_interval);
  EXPECT_EQ(app->events_named("recording-elapsed").size(), n);
  for (auto& e : app->events_named("recording-elapsed")) EXPECT_TRUE(e.payload.is_number_unsigned());
}

// A file size limit of the process for a while (writes past it fail with EFBIG, not SIGXFSZ).
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, since by default SIGXFSZ ends the process.
  // Both settings are process-wide, so the object should live only as long as the writes under
  // test.
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    // Only the soft limit goes down. With the hard limit unchanged, an ordinary process may raise
    // the soft one again.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the old limit returns first, so no write can meet the low limit with
  // the old signal handler in place.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit saved_{};
  void (*handler_)(int);
};

// The file system refuses the files in the middle of a recording (here its size
// limit; a full disk the same): within an elapsed-time tick every window is told
// and the main window is asked for the normal stop, once. Nothing is written after
// the refusal, and the stop leaves a whole WAV file of what went in before it.
TEST_F(RecordingFixture, FilesTheFileSystemRefusesEndTheRecordingWithWhatTheyHold) {
  bounds.elapsed_interval = std::chrono::milliseconds(10);
  use_recorder();
  ASSERT_TRUE(start("s").ok);
  log::testing::Capture logs;
  {
    // Room for three quarter-second writes of the buffer after the header.
    FileSizeLimit limit(44 + 3 * 8000 + 100);
    for (int i = 0; i < 8; ++i) backend->last_tap()->deliver_f32(std::vector<float>(4000, 0.25f));
  }
  // Exactly three whole writes: no part of the fourth may stay in the spare 100 bytes.
  EXPECT_EQ(fs::file_size(file("s_mic.wav")), 44u + 3 * 8000);
  ASSERT_TRUE(eventually([&] { return !app->events_named(kStopRequestEvent).empty(); }));
  const auto told = app->events_named(kNoticeEvent);
  ASSERT_EQ(told.size(), 1u);
  // An empty target addresses every window, in contrast to the stop request below, which names
  // one.
  EXPECT_EQ(told[0].target, "");
  EXPECT_EQ(told[0].payload, (nlohmann::json{{"sessionId", "s"},
                                             {"kind", "files"},
                                             {"message", files_refused_text({files::WriteError::Kind::TooLarge, ""})}}));
  EXPECT_EQ(app->events_named(kStopRequestEvent)[0].target, "main");
  EXPECT_TRUE(logs.contains("Recording of session s: its files cannot be written (File too large); the main window is asked to stop it",
                            kCommandsTarget));
  // The room is back: the file stays as it was, and the page is told once.
  backend->last_tap()->deliver_f32(std::vector<float>(8000, 0.25f));
  // Each tick is a chance to repeat the notice, so three more ticks are awaited before the counts
  // are taken.
  const size_t ticks = app->events_named("recording-elapsed").size();
  ASSERT_TRUE(eventually([&] { return app->events_named("recording-elapsed").size() >= ticks + 3; }));
  EXPECT_EQ(app->events_named(kNoticeEvent).size(), 1u);
  EXPECT_EQ(app->events_named(kStopRequestEvent).size(), 1u);
  EXPECT_EQ(fs::file_size(file("s_mic.wav")), 44u + 3 * 8000);

  ASSERT_TRUE(call("stop_recording").ok);
  auto w = read_wav(file("s_mic.wav"));
  ASSERT_TRUE(w);
  // These two sizes come from the header, which must agree with the 12,000 two-byte samples really
  // in the file.
  EXPECT_EQ(w->data_size, 3u * 8000);
  EXPECT_EQ(w->file_size, 44u + 3 * 8000);
  EXPECT_EQ(w->samples.size(), 3u * 4000);
}

TEST_F(RecordingFixture, ForceStop) {
  log::testing::Capture logs;
  // With nothing running the command still succeeds and still sends its event; only the log line
  // about a stale recording is left out.
  EXPECT_EQ(call("force_stop_recording").body, "null");
  EXPECT_EQ(app->events_named("recording-force-stopped").size(), 1u);
  EXPECT_FALSE(logs.contains("Force stopping stale recording"));
  EXPECT_TRUE(logs.contains("Recording force-stopped, microphone released", kCommandsTarget));

  ASSERT_TRUE(start("s").ok);
  backend->last_tap()->deliver_f32(std::vector<float>(1700, 0.5f));
  // A tail this long and loud would be transcribed by a normal stop. A forced stop must drop it,
  // hence no transcript below.
  local->leave_tail(5000, 0.5f);
  EXPECT_EQ(call("force_stop_recording").body, "null");
  EXPECT_TRUE(logs.contains("Force stopping stale recording", kCommandsTarget));
  EXPECT_EQ(app->events_named("recording-force-stopped").size(), 2u);
  EXPECT_TRUE(app->events_named("stt-transcript").empty());
  // The audio is kept even so: all 1,700 samples are in a readable file.
  EXPECT_EQ(read_wav(file("s_mic.wav"))->samples.size(), 1700u);
  EXPECT_EQ(status()["isRecording"], false);
}

// A 48 kHz microphone and system mix: what the stop finds unconverted (less than a
// block, and the filter's delay) still reaches all three files.
TEST_F(RecordingFixture, StopWritesEveryCapturedFrame) {
  backend->devices[0].config = {48000, 1, SampleFormat::F32};
  // Starts at 1 so that the wait below cannot end before the loopback has reported its own count.
  auto left = std::make_shared<std::atomic<size_t>>(1);
  const size_t sys_frames = 7 * 1000;
  backend->loopback = [left](LoopbackError&) {
    std::deque<ScriptedLoopback::Step> steps;
    // 1,000 stereo frames of 32-bit floats, 8 bytes a frame.
    std::vector<uint8_t> bytes(1000 * 8);
    const float v = 0.25f;
    for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &v, 4);
    for (size_t i = 0; i < sys_frames / 1000; ++i) steps.push_back({false, LoopbackPacket{bytes, 1000, false}});
    auto s = std::make_unique<ScriptedLoopback>(LoopbackFormat{48000, 2, 32, 8, SampleFormat::F32}, std::move(steps));
    s->notifies = true;
    s->left = left;
    return s;
  };
  ASSERT_TRUE(start("s", R"(,"captureSystem":true)").ok);
  // 10,834 frames are six blocks of 1,600 and 1,234 over. They arrive in 480s, so the last
  // delivery is a short one of 274.
  const size_t mic_frames = 4800 * 2 + 1234;
  auto tap = backend->last_tap();
  for (size_t fed = 0; fed < mic_frames; fed += 480)
    ASSERT_TRUE(tap->deliver_f32(std::vector<float>(std::min<size_t>(480, mic_frames - fed), 0.5f)));
  // Waits until the loopback's packets are used up. The deadline turns a hang into a failure of
  // the next check.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       left->load() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_EQ(left->load(), 0u);
  ASSERT_TRUE(call("stop_recording").ok);

  // The resampler is asked for the length it should give, its delay included, instead of repeating
  // the sum here.
  auto expected = [](size_t frames) { return AudioResampler::create(48000).take()->output_length(frames); };
  auto mic = read_wav(file("s_mic.wav"));
  ASSERT_TRUE(mic);
  ASSERT_EQ(mic->samples.size(), expected(mic_frames));
  // A lower bound that does not rely on the resampler: a third of the frames rounded up, here
  // 3,612 samples.
  EXPECT_GE(mic->samples.size(), (mic_frames + 2) / 3);
  // The last 1,234 frames, after the blocks of 1,600: the level they were captured at.
  EXPECT_NEAR(mic->samples[(mic_frames - 1) / 3], 16383, 40);
  EXPECT_EQ(read_wav(file("s_sys.wav"))->samples.size(), expected(sys_frames));
  // The mix is as long as the longer source, here the microphone with 10,834 frames against 7,000.
  EXPECT_EQ(read_wav(file("s_mix.wav"))->samples.size(), mic->samples.size());
}

// The stop hands the recogniser of its mode what the live windows left; the
// tail's text is the final transcript of its source.
TEST_F(RecordingFixture, StopFlushesTheTailOnce) {
  // tail and level describe the samples left in the recogniser, translation selects which
  // recogniser gets them, and decoded is whether a text is expected.
  struct Case {
    const char* name;
    size_t tail;
    float level;
    bool translation;
    bool decoded;
  };
  // The first two rows stand on either side of the length limit, which 1,600 samples do not pass.
  // The third is long enough but too quiet.
  const std::vector<Case> table = {
      {"1,600 samples are not enough", 1600, 0.3f, false, false},
      {"1,601 samples of speech", 1601, 0.3f, false, true},
      {"1,601 samples of silence", 1601, 0.0005f, false, false},
      {"translation tail", 1601, 0.3f, true, true},
  };
  for (auto& c : table) {
    SCOPED_TRACE(c.name);
    // The app and both recognisers live through all rows, so their records are cleared to make the
    // counts below belong to one row.
    app->clear();
    local->tails.clear();
    translation->tails.clear();
    translation->answers = {WindowText{"こんにちは", "ja"}};
    std::string extra = c.translation ? R"(,"translationLanguage":"auto")" : "";
    ASSERT_TRUE(start("s", extra).ok);
    (c.translation ? translation : local)->leave_tail(c.tail, c.level);
    ASSERT_TRUE(call("stop_recording").ok);
    auto finals = app->events_named("stt-transcript");
    EXPECT_EQ((c.translation ? translation : local)->tails.size(), c.decoded ? 1u : 0u);
    if (!c.decoded) {
      EXPECT_TRUE(finals.empty());
    } else if (c.translation) {
      ASSERT_EQ(finals.size(), 1u);
      EXPECT_EQ(finals[0].payload, nlohmann::json::parse(
                R"({"type":"final","text":"こんにちは","source":"translation_ondevice","detectedLang":"ja"})"));
    } else {
      ASSERT_EQ(finals.size(), 1u);
      EXPECT_EQ(finals[0].payload, nlohmann::json::parse(R"({"type":"final","text":"tail text","source":"ondevice"})"));
    }
    // A tail that was too short or too quiet is thrown away as well, so it cannot turn up in the
    // next recording.
    EXPECT_EQ(local->pending(), 0u);
    EXPECT_EQ(translation->pending(), 0u);
  }
}

// Cloud connections scripted through the seam.
struct CloudFixture : RecordingFixture {
  // The receiving ends of the two channels made in connect_ok, which let a test see what the
  // recorder sends to the stream.
  Receiver<AudioFrame> frames;
  Receiver<CloudStop> stops;
  // Stays empty until the connector is called, so it also shows whether a connection was tried.
  std::string seen_token;
  void SetUp() override {
    RecordingFixture::SetUp();
    auto lock = state->auth->lock();
    lock->id_token = "SECRET-TOKEN";
  }
  void use_connect(ConnectCloudStream c) {
    connect = std::move(c);
    use_recorder();
  }
  void connect_ok() {
    // Stands in for the cloud service. It sends Connected before it returns, so the event waits in
    // the channel until the forwarder reads it.
    use_connect([this](const std::string&, const std::string&, const std::string& token,
                       Sender<CloudEvent> events) -> Outcome<CloudStreamParts> {
      seen_token = token;
      events.send(CloudEvent{CloudEvent::Kind::Connected});
      auto [atx, arx] = make_channel<AudioFrame>(kAudioFramesCapacity);
      auto [stx, srx] = make_channel<CloudStop>(1);
      frames = std::move(arx);
      stops = std::move(srx);
      return CloudStreamParts{std::make_shared<std::atomic<uint32_t>>(0), atx, stx};
    });
  }
};

TEST_F(CloudFixture, ConnectedStreamGetsFramesAndTheStopSignal) {
  connect_ok();
  ASSERT_TRUE(start("s", "").ok);  // mode "ondevice": no stream
  // Being signed in is not enough to connect; the mode decides.
  EXPECT_TRUE(seen_token.empty());
  ASSERT_TRUE(call("stop_recording").ok);

  auto r = call("start_recording", R"({"sessionId":"s","mode":"cloud"})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(seen_token, "SECRET-TOKEN");
  backend->last_tap()->deliver_f32(std::vector<float>(160, 1.0f));
  auto f = frames.recv_for(std::chrono::seconds(2));
  ASSERT_TRUE(f);
  // Four leading bytes and 160 samples of two bytes each.
  EXPECT_EQ(f->size(), 324u);
  EXPECT_EQ((*f)[0] | (*f)[1] | (*f)[2] | (*f)[3], 0);
  // Full scale 1.0 becomes 32767, 0x7fff, sent with the low byte first.
  EXPECT_EQ((*f)[4], 0xff);
  EXPECT_EQ((*f)[5], 0x7f);
  local->leave_tail(2000, 0.3f);
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_TRUE(stops.recv_for(std::chrono::seconds(2)).has_value());
  auto t = app->events_named("stt-transcript");
  ASSERT_EQ(t.size(), 1u);
  // The on-device recogniser keeps its tail during a cloud recording too, and the source name
  // marks its text as the backup.
  EXPECT_EQ(t[0].payload["source"], "ondevice_backup");
  // The forwarder passed the connection on.
  ASSERT_TRUE(eventually([&] { return !app->events_named("cloud-stt-status").empty(); }));
  EXPECT_EQ(app->events_named("cloud-stt-status")[0].payload.dump(), R"({"event":"connected"})");
}

// The connector puts the token into its error text, the worst case for a leak. The start still
// succeeds, and both the event and the log must carry the scrubbed text.
TEST_F(CloudFixture, FailedConnectionFallsBackWithoutTheToken) {
  log::testing::Capture logs;
  use_connect([](const std::string&, const std::string&, const std::string& token,
                 Sender<CloudEvent>) -> Outcome<CloudStreamParts> {
    return Outcome<CloudStreamParts>::failure("WebSocket connect failed: 401 for ?token=" + token);
  });
  auto r = call("start_recording", R"({"sessionId":"s","mode":"cloud"})");
  ASSERT_TRUE(r.ok) << r.body;
  auto st = app->events_named("cloud-stt-status");
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].payload["event"], "fallback");
  EXPECT_EQ(st[0].payload["message"], "WebSocket connect failed: 401 for ?token=[redacted]");
  EXPECT_TRUE(logs.contains("Cloud STT connection failed: WebSocket connect failed: 401 for ?token=[redacted]. "
                            "Falling back to on-device.",
                            kCommandsTarget));
  for (auto& rec : logs.records()) EXPECT_EQ(rec.message.find("SECRET-TOKEN"), std::string::npos);
  local->leave_tail(2000, 0.3f);
  ASSERT_TRUE(call("stop_recording").ok);
  // After the fallback the recording counts as plain on-device, so the source is not the backup
  // one.
  EXPECT_EQ(app->events_named("stt-transcript").at(0).payload["source"], "ondevice");
}

// A token that is part of "[redacted]" itself is scrubbed once per place.
TEST_F(CloudFixture, ShortTokenIsScrubbedOncePerPlace) {
  {
    // Locked in a block of its own, so the lock is free again before the start command runs.
    auto lock = state->auth->lock();
    lock->id_token = "e";
  }
  use_connect([](const std::string&, const std::string&, const std::string& token,
                 Sender<CloudEvent>) -> Outcome<CloudStreamParts> {
    // Gives "e1e". A scrubber that searched its own output again would find the letter e inside
    // the inserted "[redacted]".
    return Outcome<CloudStreamParts>::failure(token + "1" + token);
  });
  ASSERT_TRUE(call("start_recording", R"({"sessionId":"s","mode":"cloud"})").ok);
  auto st = app->events_named("cloud-stt-status");
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].payload["message"], "[redacted]1[redacted]");
}

TEST_F(CloudFixture, ConnectionLateForTheTimeOutIsDroppedAfterTheFallback) {
  bounds.cloud_connect_timeout = std::chrono::milliseconds(50);
  // Holds the connector back until the start has answered, so the time-out is certain and not a
  // race. The promises sit behind shared pointers because the connector must be copyable.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto heard = std::make_shared<std::promise<bool>>();  // whether its Connected found a listener
  use_connect([this, released, heard](const std::string&, const std::string&, const std::string&,
                                      Sender<CloudEvent> events) -> Outcome<CloudStreamParts> {
    released.wait();
    auto [atx, arx] = make_channel<AudioFrame>(kAudioFramesCapacity);
    auto [stx, srx] = make_channel<CloudStop>(1);
    stops = std::move(srx);
    // Set after stops is assigned, so once the test has read this result it may use stops from its
    // own thread.
    heard->set_value(events.send(CloudEvent{CloudEvent::Kind::Connected}));
    return CloudStreamParts{std::make_shared<std::atomic<uint32_t>>(0), atx, stx};
  });
  auto r = call("start_recording", R"({"sessionId":"s","mode":"cloud"})");
  // The reply is already in, so the connection is now surely late.
  release->set_value();
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_FALSE(heard->get_future().get());
  // Its parts were never taken: the stream is told to stop.
  EXPECT_FALSE(stops.recv_for(std::chrono::seconds(5)));
  // An empty receive could also be a mere time-out; the closed channel shows that the sending end
  // was dropped.
  EXPECT_TRUE(stops.is_closed());
  ASSERT_EQ(app->events_named("cloud-stt-status").size(), 1u);
  EXPECT_EQ(app->events_named("cloud-stt-status")[0].payload["message"], "connection timed out");
  EXPECT_EQ(status()["isRecording"], true);
}

TEST(CloudForwarder, EventMapping) {
  auto app = std::make_shared<tessaran::testing::FakeApp>();
  auto [tx, rx] = make_channel<CloudEvent>(kCloudEventsCapacity);
  using K = CloudEvent::Kind;
  // Equal finals must both pass with their spaces kept, as the same words may be spoken twice.
  // JSON has no infinity or NaN, so those remaining seconds become null.
  for (auto ev : std::vector<CloudEvent>{{K::Connected},
                                         {K::Partial, "こん"},
                                         {K::Final, " same "},
                                         {K::Final, " same "},
                                         {K::QuotaWarning, "", 42.5},
                                         {K::QuotaWarning, "", INFINITY},
                                         {K::QuotaWarning, "", NAN},
                                         {K::QuotaExhausted},
                                         {K::Error, "bad"},
                                         {K::Disconnected}})
    tx.send(ev);
  // Drops the last sender, so forward_cloud_events returns once the queue is empty. Without this
  // it would wait on this same thread for ever.
  tx.reset();
  forward_cloud_events(*app, rx);
  std::vector<std::string> got;
  for (auto& e : app->events()) got.push_back(e.event + " " + e.payload.dump());
  // The fake shell parses payloads, so keys read back sorted.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(cloud-stt-status {"event":"connected"})",
                     R"(stt-transcript {"source":"cloud","text":"こん","type":"partial"})",
                     R"(stt-transcript {"source":"cloud","text":" same ","type":"final"})",
                     R"(stt-transcript {"source":"cloud","text":" same ","type":"final"})",
                     R"(cloud-stt-status {"event":"quotaWarning","remainingSeconds":42.5})",
                     R"(cloud-stt-status {"event":"quotaWarning","remainingSeconds":null})",
                     R"(cloud-stt-status {"event":"quotaWarning","remainingSeconds":null})",
                     R"(cloud-stt-status {"event":"quotaExhausted"})",
                     R"(cloud-stt-status {"event":"error","message":"bad"})",
                     R"(cloud-stt-status {"event":"disconnected"})",
                 }));
}

}  // namespace
}  // namespace tessaran::audio
