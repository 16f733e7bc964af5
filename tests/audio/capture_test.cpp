/*
 * Checks the audio path from raw device samples to recordings, level events, speech recognition
 * and cloud frames. The conversion helpers are tested alone with worked values, then a microphone
 * pipeline is fed buffers and its shared buffers, events and WAV files are inspected. System audio
 * comes from scripted sources read on a capture thread. The pipeline and that thread meet in a
 * shared buffer, filled by system chunks and drained when the microphone chunk is mixed.
 */
#include "audio/capture.h"
#include "audio/fake_backend.h"
#include "audio/system_capture.h"
#include "fakes/comma_locale.h"
#include "fakes/fake_app.h"
#include "fakes/wav_reader.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tessaran::audio {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(SampleConversion, SixteenBitTable) {
  // Values are scaled by 32767 and truncated toward zero: 0.5 gives 16383.5, stored as 16383. So
  // -1.0 gives -32767, and -32768 is reached only by clamping, as -1.0001 shows.
  const std::vector<std::pair<float, int16_t>> table = {
      {1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {0.0f, 0},
      {2.0f, 32767}, {-1.0001f, -32768}, {-5.0f, -32768}, {1.0f / 32767 * 0.99f, 0}};
  for (auto [x, want] : table) EXPECT_EQ(to_i16(x), want) << x;
}

TEST(SampleConversion, DownmixDividesAShortLastFrameByTheChannelCount) {
  // Two channels make the frames (0.2, 0.4) and a lone 0.6. The short one is still divided by 2,
  // so both come out as 0.3.
  const float in[] = {0.2f, 0.4f, 0.6f};
  auto out = downmix_to_mono(in, 3, 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.3f);
  EXPECT_FLOAT_EQ(out[1], 0.3f);
  EXPECT_EQ(downmix_to_mono(in, 3, 1).size(), 3u);
}

TEST(SampleConversion, MixingSumsAndClamps) {
  EXPECT_EQ(mix_chunks({0.8f}, {0.5f}), std::vector<float>{1.0f});
  EXPECT_EQ(mix_chunks({-0.7f}, {-0.6f}), std::vector<float>{-1.0f});
  // The result is as long as the longer input, whose tail passes through unchanged.
  EXPECT_EQ(mix_chunks({0.1f, 0.2f}, {0.25f}), (std::vector<float>{0.35f, 0.2f}));
}

TEST(SampleConversion, SystemConvertersTakeWholeGroups) {
  // Here the divisor is 32768, so the lowest value maps to exactly -1.0 and the highest stays just
  // under 1.0. The fifth byte makes no whole sample and is dropped.
  const uint8_t i16[] = {0xff, 0x7f, 0x00, 0x80, 0x01};  // 32767, -32768, leftover
  EXPECT_EQ(samples_from_i16(i16, 5), (std::vector<float>{32767 / 32768.0f, -1.0f}));
  // The bytes 00 00 80 are the lowest 24-bit value and must be sign-extended to give -1.0. The
  // seventh byte is left over.
  const uint8_t i24[] = {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0x00};
  EXPECT_EQ(samples_from_i24(i24, 7), (std::vector<float>{8388607 / 8388608.0f, -1.0f}));
  const uint8_t i32[] = {0x00, 0x00, 0x00, 0x40};
  EXPECT_EQ(samples_from_i32(i32, 4), std::vector<float>{0.5f});
  float half = 0.5f;
  uint8_t f32[4];
  std::memcpy(f32, &half, 4);
  EXPECT_EQ(samples_from_f32(f32, 4), std::vector<float>{0.5f});
}

TEST(SampleConversion, PacketsConvertByTheirRealEncoding) {
  // 32-bit integer samples are not read as float, whatever their bit depth.
  LoopbackPacket p{{0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xc0}, 1, false};
  LoopbackFormat i32{48000, 2, 32, 8, SampleFormat::I32};
  EXPECT_EQ(*convert_packet(i32, p), (std::vector<float>{0.5f, -0.5f}));
  // The silent flag overrides the bytes: one frame of two channels becomes two zeros.
  p.silent = true;
  EXPECT_EQ(*convert_packet(i32, p), (std::vector<float>{0.0f, 0.0f}));
  p.silent = false;
  LoopbackFormat u8{48000, 2, 8, 2, SampleFormat::U8};
  EXPECT_FALSE(convert_packet(u8, p).has_value());
}

TEST(AudioLevel, Values) {
  struct Case {
    std::vector<float> s;
    float rms, peak, db;
  };
  // The decibel value is 20 × log10(rms) with a floor of -60: 0.0001 would be -80 and is raised.
  // For {-1, 0} the peak is the absolute value 1, and the rms is the root of 1/2.
  const std::vector<Case> table = {
      {{}, 0, 0, -60}, {{0, 0, 0}, 0, 0, -60}, {{0.5f, 0.5f}, 0.5f, 0.5f, -6.0206f}, {{0.0001f}, 0.0001f, 0.0001f, -60},
      {{-1.0f, 0.0f}, 0.70710677f, 1.0f, -3.0103f}};
  for (auto& c : table) {
    auto l = compute_audio_level(c.s);
    EXPECT_NEAR(l.rms, c.rms, 1e-6);
    EXPECT_NEAR(l.peak, c.peak, 1e-6);
    EXPECT_NEAR(l.db, c.db, 1e-3);
  }
  EXPECT_EQ(to_json(AudioLevel{0.5f, 0.25f, -6.0f}).dump(), R"({"rms":0.5,"peak":0.25,"db":-6.0})");
  // JSON has no NaN, so the field becomes null and the rest of the object stays usable.
  EXPECT_EQ(to_json(AudioLevel{NAN, 0.25f, -6.0f}).dump(), R"({"rms":null,"peak":0.25,"db":-6.0})");
}

TEST(CloudFrame, SequenceBigEndianThenLittleEndianSamples) {
  auto f = cloud_frame(0x01020304, {1.0f, -1.0f, 0.5f});
  // The sequence number goes highest byte first, the samples lowest byte first: -1.0 becomes
  // -32767, or 0x8001, stored as 01 80.
  EXPECT_EQ(f, (AudioFrame{0x01, 0x02, 0x03, 0x04, 0xff, 0x7f, 0x01, 0x80, 0xff, 0x3f}));
  EXPECT_EQ(cloud_frame(0, {}), (AudioFrame{0, 0, 0, 0}));
}

// A pipeline writing into a temporary folder.
struct PipelineFixture : ::testing::Test {
  // The process id keeps test programs running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("tessaran-capture-" + std::to_string(::getpid()));
  std::shared_ptr<tessaran::testing::FakeApp> app = std::make_shared<tessaran::testing::FakeApp>();
  MicPipeline p;

  void SetUp() override {
    fs::create_directories(dir);
    p.app = app;
    p.files = std::make_shared<Locked<RecordingFiles>>();
    auto files = p.files->lock();
    files->mic_path = dir / "m_mic.wav";
    files->mic_writer = WavWriter::create(files->mic_path).take();
    p.system_buffer = make_sample_buffer();
    p.chunk_counter = std::make_shared<std::atomic<uint64_t>>(0);
    p.level_buffer = make_sample_buffer();
    p.asr_buffer = make_sample_buffer();
    p.paused = std::make_shared<Locked<bool>>();
    // The resampler slot starts empty, so samples count as 16 kHz already; a test that wants
    // conversion fills it.
    p.resampler = std::make_shared<Locked<std::unique_ptr<AudioResampler>>>();
  }
  void TearDown() override { fs::remove_all(dir); }
  // Call this before feeding samples, so that the mix file exists when the first chunk is written.
  void with_system() {
    p.capture_system = true;
    auto files = p.files->lock();
    files->mix_path = dir / "m_mix.wav";
    files->mix_writer = WavWriter::create(files->mix_path).take();
  }
  // Needed before a file is read back, as finalizing completes the WAV header. The lock is
  // released on return, so the test can lock the files again for their paths.
  void finish() {
    auto files = p.files->lock();
    files->mic_writer->finalize();
    if (files->mix_writer) files->mix_writer->finalize();
  }
};

TEST_F(PipelineFixture, SixteenBitMicrophoneValuesReachTheFileConverted) {
  const int16_t in[] = {32767, -32768, 16384, 1, -1};
  on_mic_data_i16(p, in, 5);
  finish();
  auto w = read_wav(p.files->lock()->mic_path);
  ASSERT_TRUE(w);
  // Samples are divided by 32768 on the way in and multiplied by 32767 on the way out, then
  // truncated. So 32767 comes back as 32766, 16384 as 16383, and 1 shrinks to just under 1 and
  // becomes 0.
  EXPECT_EQ(w->samples, (std::vector<int16_t>{32766, -32767, 16383, 0, 0}));
  EXPECT_EQ(w->data_size, 10u);
  // The RIFF size counts what follows its own field: 36 header bytes plus 10 of data.
  EXPECT_EQ(w->riff_size, 46u);
  EXPECT_EQ(w->sample_rate, 16000u);
}

TEST_F(PipelineFixture, LevelEventEveryTenthTenMillisecondBuffer) {
  std::vector<float> buf(160, 0.5f);
  // 25 buffers of 160 make 4,000 samples. A level event uses up 1,600, so two are sent and 800
  // wait for the next, while recognition gets all 4,000.
  for (int i = 0; i < 25; ++i) on_mic_data_f32(p, buf.data(), buf.size());
  auto levels = app->events_named("audio-level-mic");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_NEAR(levels[0].payload["rms"].get<double>(), 0.5, 1e-6);
  EXPECT_EQ(p.level_buffer->lock()->size(), 800u);
  EXPECT_EQ(p.asr_buffer->lock()->size(), 4000u);
}

// GTK's start-up applies the user's locale; the levels' text must not follow it.
TEST_F(PipelineFixture, LevelsAreTheSameUnderACommaDecimalMark) {
  const std::vector<AudioLevel> table = {{0.5f, 0.5f, -6.0206f}, {0.0123f, 0.75f, -38.2f}, {1e-7f, 3.5e-5f, -60.0f}};
  // The reference texts must be made before the comma locale becomes active, or both sides would
  // be formatted under it.
  std::vector<std::string> plain;
  for (const auto& l : table) plain.push_back(to_json(l).dump());
  tessaran::testing::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.active()) << comma.error();
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(to_json(table[i]).dump(), plain[i]);

  std::vector<float> buf(1600, 0.5f);
  on_mic_data_f32(p, buf.data(), buf.size());
  auto levels = app->events_named("audio-level-mic");
  ASSERT_EQ(levels.size(), 1u);
  // 0.5 and its square are exact in binary, so plain equality works here; the decibel value needs
  // a tolerance.
  EXPECT_EQ(levels[0].payload["rms"], 0.5);
  EXPECT_EQ(levels[0].payload["peak"], 0.5);
  EXPECT_NEAR(levels[0].payload["db"].get<double>(), -6.0206, 1e-4);
}

TEST_F(PipelineFixture, ResampledMicrophoneGivesOneLevelPer4800Frames) {
  *p.resampler->lock() = AudioResampler::create(48000).take();
  std::vector<float> buf(480, 0.25f);
  // 20 × 480 is 9,600 frames at 48 kHz, or two blocks of 4,800. Each block yields 1,600 samples at
  // 16 kHz, enough for one level event.
  for (int i = 0; i < 20; ++i) on_mic_data_f32(p, buf.data(), buf.size());
  EXPECT_EQ(app->events_named("audio-level-mic").size(), 2u);
  EXPECT_EQ(p.asr_buffer->lock()->size(), 3200u);
}

TEST_F(PipelineFixture, MixTakesWhatTheSystemBufferHoldsAndPadsWithZeros) {
  with_system();
  // Only a quarter of the microphone chunk's length is available, so index 399 is the last mixed
  // sample and 400 the first with the microphone alone.
  p.system_buffer->lock()->assign(400, 0.25f);
  std::vector<float> mic(1600, 0.5f);
  process_mic_chunk(p, mic);
  EXPECT_TRUE(p.system_buffer->lock()->empty());
  EXPECT_EQ(p.chunk_counter->load(), 1u);
  finish();
  auto mix = read_wav(p.files->lock()->mix_path);
  ASSERT_TRUE(mix);
  ASSERT_EQ(mix->samples.size(), 1600u);
  EXPECT_EQ(mix->samples[0], to_i16(0.75f));
  EXPECT_EQ(mix->samples[399], to_i16(0.75f));
  EXPECT_EQ(mix->samples[400], to_i16(0.5f));
}

TEST_F(PipelineFixture, PauseDropsBuffersAndInterviewModeFeedsNoRecognition) {
  std::vector<float> buf(1600, 0.1f);
  *p.paused->lock() = true;
  on_mic_data_f32(p, buf.data(), buf.size());
  // A paused pipeline drops the buffer before anything sees it, so not even a level event appears.
  // Interview mode below still reports levels and only withholds the samples from recognition.
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(p.asr_buffer->lock()->empty());
  *p.paused->lock() = false;
  p.interview_mode = true;
  on_mic_data_f32(p, buf.data(), buf.size());
  EXPECT_EQ(app->events_named("audio-level-mic").size(), 1u);
  EXPECT_TRUE(p.asr_buffer->lock()->empty());
}

TEST_F(PipelineFixture, CloudFramesUseUpSequenceNumbersEvenWhenDropped) {
  // Room for a single frame, so a second one sent before the first is read has to be dropped.
  auto [tx, rx] = make_channel<AudioFrame>(1);
  p.cloud = std::make_shared<Locked<CloudStreamControl>>();
  p.cloud->lock()->seq = std::make_shared<std::atomic<uint32_t>>(0);
  p.cloud->lock()->audio_tx = tx;
  // Gives up the test's own handle, leaving the sender to the cloud control, which stop is called
  // on below.
  tx.reset();
  p.cloud_active = true;
  std::vector<float> chunk(160, 0.0f);
  process_mic_chunk(p, chunk);
  process_mic_chunk(p, chunk);  // channel full: dropped
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  // Four bytes of sequence number, then 160 samples of two bytes. Index 3 is the number's lowest
  // byte.
  EXPECT_EQ(first->size(), 4u + 320u);
  EXPECT_EQ((*first)[3], 0);
  EXPECT_FALSE(rx.try_recv());
  process_mic_chunk(p, chunk);
  auto third = rx.try_recv();
  ASSERT_TRUE(third);
  // The dropped frame had used up number 1, so the receiver can tell from the gap that audio is
  // missing.
  EXPECT_EQ((*third)[3], 2);
  p.cloud->lock()->stop();
  process_mic_chunk(p, chunk);
  // Numbers 0, 1 and 2 were used; the chunk after stop takes none.
  EXPECT_EQ(p.cloud->lock()->seq->load(), 3u);
}

TEST_F(PipelineFixture, SystemChunksKeepTheNewestSecond) {
  SystemCaptureContext ctx{app, p.files, p.system_buffer, nullptr, std::make_shared<std::atomic<bool>>(false), nullptr};
  p.system_buffer->lock()->assign(15000, 0.0f);
  std::vector<float> chunk(1600, 0.5f);
  on_system_chunk(ctx, chunk);
  // 15,000 + 1,600 is 16,600, so the oldest 600 samples go. What remains is 14,400 zeros followed
  // by the new chunk.
  EXPECT_EQ(p.system_buffer->lock()->size(), 16000u);
  EXPECT_EQ(p.system_buffer->lock()->front(), 0.0f);
  EXPECT_EQ(p.system_buffer->lock()->back(), 0.5f);
  EXPECT_EQ(app->events_named("audio-level-system").size(), 1u);
}

struct LoopbackCase {
  const char* name;
  LoopbackFormat format;
  std::deque<ScriptedLoopback::Step> steps;
  size_t system_samples;  // in system_buffer afterwards
  const char* log;        // a line that must have been logged
};

TEST(SystemCapture, LoopbackScripts) {
  // A step is either a failed read, with the flag true, or a packet. The default bytes are
  // nonzero, so the silent flag has to be set explicitly.
  auto packet = [](size_t frames, size_t bytes_per_frame, bool silent = false) {
    return ScriptedLoopback::Step{false, LoopbackPacket{std::vector<uint8_t>(frames * bytes_per_frame, 0x11), frames, silent}};
  };
  // The limit lies between these two scripts: 100 failures in a row are survived and the packet
  // after them still arrives, while the 101st ends the capture.
  std::deque<ScriptedLoopback::Step> many_failures(101, ScriptedLoopback::Step{true, {}});
  std::deque<ScriptedLoopback::Step> hundred_then_ok(100, ScriptedLoopback::Step{true, {}});
  hundred_then_ok.push_back(packet(160, 2));
  std::vector<LoopbackCase> table;
  table.push_back({"16 kHz packets pass through", {16000, 1, 16, 2, SampleFormat::I16}, {packet(160, 2), packet(160, 2)}, 320,
                   "WASAPI loopback capture started successfully"});
  // 4,800 frames: one block of 1,600 samples, and the filter's delay of 140 flushed at the end.
  table.push_back({"48 kHz stereo float is resampled", {48000, 2, 32, 8, SampleFormat::F32},
                   {packet(4800, 8, true)}, 1740, "WASAPI format: Float32 (float=true)"});
  // The unsupported packet still counts with its full length: 100 frames of one channel give 100
  // zero samples.
  table.push_back({"unsupported depth becomes silence", {16000, 1, 8, 1, SampleFormat::U8}, {packet(100, 1)}, 100,
                   "WASAPI: Unsupported format 8bit (float=false), outputting silence"});
  table.push_back({"101 failed reads end the capture", {16000, 1, 16, 2, SampleFormat::I16}, many_failures, 0,
                   "WASAPI: Too many consecutive GetBuffer errors, stopping capture"});
  table.push_back({"100 failed reads do not", {16000, 1, 16, 2, SampleFormat::I16}, hundred_then_ok, 160,
                   "WASAPI loopback capture stopping..."});
  // Polled, and woken by a source that notifies (failed reads are then retried at
  // the polling pace, so the failure limit is still reached within a second).
  for (bool notifies : {false, true})
    for (auto& c : table) {
      SCOPED_TRACE(std::string(c.name) + (notifies ? ", notifying source" : ", polled source"));
      log::testing::Capture logs;
      auto backend = std::make_shared<FakeBackend>();
      // Counts the script steps not yet taken. It is shared, so the test can go on reading it
      // after the capture thread has destroyed its source.
      auto left = std::make_shared<std::atomic<size_t>>(c.steps.size());
      // Captures locals by reference, which is sound only because the handle is reset, and the
      // thread with it, before they go out of scope.
      backend->loopback = [&](LoopbackError&) {
        auto s = std::make_unique<ScriptedLoopback>(c.format, c.steps);
        s->left = left;
        s->notifies = notifies;
        left->store(c.steps.size());
        return s;
      };
      auto app = std::make_shared<tessaran::testing::FakeApp>();
      auto files = std::make_shared<Locked<RecordingFiles>>();
      auto sysbuf = make_sample_buffer();
      auto stop = std::make_shared<std::atomic<bool>>(false);
      auto wakeup = notifies ? std::make_shared<CaptureWakeup>() : nullptr;
      SystemCaptureContext ctx{app, files, sysbuf, nullptr, stop, backend, wakeup};
      auto handle = std::make_unique<SystemCaptureHandle>(stop, std::thread(run_system_capture, ctx), wakeup);
      // Waits up to 5 seconds, 500 × 10 ms, for the script to run out.
      for (int i = 0; i < 500 && left->load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The counter reaches zero when the last step is taken, which is before its samples are
      // processed, so the thread gets a little longer.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Ends the capture before the checks, since the resampler's last 140 samples reach the
      // buffer only when the capture finishes.
      handle.reset();
      EXPECT_EQ(left->load(), 0u);
      EXPECT_EQ(sysbuf->lock()->size(), c.system_samples);
      EXPECT_TRUE(logs.contains(c.log));
    }
}

TEST(SystemCapture, NoDefaultSinkEndsTheThreadWithTheSetUpText) {
  log::testing::Capture logs;
  auto backend = std::make_shared<FakeBackend>();
  auto app = std::make_shared<tessaran::testing::FakeApp>();
  // Runs on the test's own thread with a stop flag that stays false, so the call returns only if
  // the failed set-up ends the capture by itself.
  run_system_capture(SystemCaptureContext{app, std::make_shared<Locked<RecordingFiles>>(), make_sample_buffer(),
                                          nullptr, std::make_shared<std::atomic<bool>>(false), backend});
  auto lines = logs.find("WASAPI loopback capture error: デフォルトのオーディオ出力デバイスが見つかりません: no sink.",
                         kSystemCaptureTarget);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace tessaran::audio
