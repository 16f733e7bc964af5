// Batch transcription over cached WAV files the test writes, and the WAV reader.
#include "fakes/fake_engine/fake_engine_env.h"
#include "fakes/command_harness.h"
#include "stt/batch.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace fs = std::filesystem;
using namespace tessaran;
using namespace tessaran::testing;
using nlohmann::json;

namespace {

class Batch : public ::testing::Test {
 protected:
  EngineLog engine;
  fs::path cache_dir = fresh_dir("cache");
  std::shared_ptr<AppState> state = fake_engine_state(AudioCache{cache_dir});
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();

  void cache(const std::string& session, const std::vector<uint8_t>& bytes) {
    std::ofstream(cache_dir / (session + ".wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::path model(bool sense_voice) {
    fs::path d = fresh_dir("model");
    if (sense_voice) {
      write_file(d / "model.int8.onnx", "x");
    } else {
      for (const char* f : {stt::kEncoderFile, stt::kDecoderFile, stt::kJoinerFile}) write_file(d / f, "x");
    }
    write_file(d / stt::kTokensFile, "x");
    return d;
  }
  CallResult call(const std::string& name, const std::string& session) {
    return call_command(table_of<register_stt_commands>(), name, json{{"sessionId", session}}.dump(), state, app);
  }
  std::vector<json> progress() {
    std::vector<json> out;
    for (auto& e : app->events_named("batch-transcribe-progress")) out.push_back(e.payload);
    return out;
  }
};

}  // namespace

TEST(BatchWindows, Table) {
  struct Case {
    size_t n, count, tail_start;
    bool tail;
  } cases[] = {{200'000, 2, 166'400, true}, {97'600, 1, 83'200, true}, {96'000, 1, 83'200, true},
               {1'600, 0, 0, false},        {1'601, 0, 0, true},        {95'999, 0, 0, true},
               {179'200, 2, 166'400, true}, {177'999, 1, 83'200, true}};
  for (const auto& c : cases) {
    auto w = stt::BatchWindows::of(c.n);
    EXPECT_EQ(w.count, c.count) << c.n;
    EXPECT_EQ(w.tail_start, c.tail_start) << c.n;
    EXPECT_EQ(w.decode_tail, c.tail) << c.n;
  }
  EXPECT_DOUBLE_EQ(stt::batch_progress(0, 200'000), 41.6);
  EXPECT_DOUBLE_EQ(stt::batch_progress(83'200, 200'000), 83.2);
  EXPECT_NEAR(stt::batch_progress(0, 96'000), 86.666, 0.001);
  EXPECT_EQ(stt::sample_ms(166'400), 10'400u);
}

TEST_F(Batch, PlainTranscriptWindowsTailAndProgress) {
  ASSERT_EQ(state->local_recognizer->load(model(false)), std::nullopt);
  std::vector<int> pattern;
  for (int i = 0; i < 26; ++i) pattern.push_back(1 + i);
  cache("s1", wav_pcm16(cycle(200'000, pattern), 16'000, 1));
  engine.clear();
  auto r = call("batch_transcribe_from_cache", "s1");
  ASSERT_TRUE(r.ok) << r.body;
  auto events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json::parse(R"({"sessionId":"s1","progress":41.6,"windowCount":1,"textLength":60})"));
  EXPECT_EQ(events[1]["windowCount"], 2);
  EXPECT_DOUBLE_EQ(events[1]["progress"].get<double>(), 83.2);
  EXPECT_EQ(engine.starting_with("call AcceptWaveformOffline"),
            (std::vector<std::string>{"call AcceptWaveformOffline rate=16000 n=96000",
                                      "call AcceptWaveformOffline rate=16000 n=96000",
                                      "call AcceptWaveformOffline rate=16000 n=33600"}));
  std::string expected;
  for (size_t c = 0; c < 125; ++c) expected += char('a' + c % 26);  // 200,000 samples: 125 cells
  EXPECT_EQ(json::parse(r.body).get<std::string>(), expected);
}

TEST_F(Batch, ShortRecordingsAndErrors) {
  cache("short", wav_pcm16(std::vector<float>(1'600, 0.001f), 16'000, 1));
  EXPECT_EQ(call("batch_transcribe_from_cache", "short").body, "\"\"");  // no model needed: nothing to decode
  cache("tail", wav_pcm16(std::vector<float>(1'601, 0.001f), 16'000, 1));
  EXPECT_EQ(call("batch_transcribe_from_cache", "tail").body, "Model not loaded");
  EXPECT_EQ(call("batch_transcribe_from_cache", "missing").body, "この録音の音声キャッシュが見つかりません");
  cache("empty", wav_pcm16({}, 16'000, 1));
  EXPECT_EQ(call("batch_transcribe_from_cache", "empty").body, "音声データが空です");
  cache("junk", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  EXPECT_EQ(call("batch_transcribe_from_cache", "junk").body, "WAVファイルの読み込みに失敗: Ill-formed WAVE file: no RIFF tag found");
  EXPECT_EQ(call("batch_transcribe_translate_from_cache", "short").body,
            "翻訳モデルが読み込まれていません。設定画面でモデルをダウンロードしてください。");
  EXPECT_TRUE(progress().empty());
}

TEST_F(Batch, TranslationSegmentsCarryTimesAndLanguages) {
  ASSERT_EQ(state->translation_recognizer->load(model(true).string(), "offlineSenseVoice", "auto"), std::nullopt);
  // Window 0 (cells 0..59): tagged English; window 1 (cells 52..111): untagged, the
  // language beside the text; the tail (cells 104..124): one kana only, dropped.
  std::vector<int> v(125, 0);
  v[0] = 202;
  v[1] = 1;
  v[2] = 2;
  v[60] = 303;
  v[61] = 101;
  v[62] = 102;
  v[115] = 105;
  cache("t", wav_float32(cells(v), 16'000, 1));
  auto r = call("batch_transcribe_translate_from_cache", "t");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body,
            R"([{"startMs":0,"endMs":6000,"text":"ab","detectedLang":"en"},)"
            R"({"startMs":5200,"endMs":11200,"text":"あい","detectedLang":"zh"}])");
  auto events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], json::parse(R"({"sessionId":"t","progress":83.2,"windowCount":2,"chunkCount":2})"));
}

TEST_F(Batch, TranslationTailSegmentEndsAtTheLastSample) {
  ASSERT_EQ(state->translation_recognizer->load(model(true).string(), "offlineSenseVoice", "auto"), std::nullopt);
  std::vector<int> v(125, 0);
  v[120] = 201;
  v[121] = 101;
  v[122] = 102;
  cache("tail", wav_pcm16(cells(v), 16'000, 1));
  auto r = call("batch_transcribe_translate_from_cache", "tail");
  EXPECT_EQ(r.body, R"([{"startMs":10400,"endMs":12500,"text":"あい","detectedLang":"ja"}])");
}

TEST(ReadCachedWav, ConvertsChannelsAndRates) {
  std::vector<float> stereo;
  for (int i = 0; i < 44'100; ++i) {
    stereo.push_back(0.25f);
    stereo.push_back(0.75f);
  }
  auto r = stt::read_cached_wav(wav_pcm16(stereo, 44'100, 2));
  ASSERT_TRUE(r.ok()) << r.error();
  auto& s = r.value();
  EXPECT_EQ(s.size(), 16'000u);  // 44,100 frames × 16000 / 44100
  EXPECT_NEAR(s[100], 0.5f, 1e-4);

  auto f = stt::read_cached_wav(wav_float32({0.5f, -0.25f}, 16'000, 1));
  EXPECT_EQ(f.value(), (std::vector<float>{0.5f, -0.25f}));
  auto i = stt::read_cached_wav(wav_pcm16({-1.0f}, 16'000, 1));
  EXPECT_EQ(i.value(), std::vector<float>{-1.0f});  // -32768 / 32768
}

TEST(ReadCachedWav, ErrorTexts) {
  auto base = wav_pcm16({0.1f, 0.2f}, 16'000, 1);
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    auto b = base;
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(base.begin(), base.begin() + std::ptrdiff_t(n)); };
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {{}, "Failed to read enough bytes."},
      {cut(30), "Failed to read enough bytes."},
      {with(8, {'W', 'A', 'V', 'X'}), "Ill-formed WAVE file: no WAVE tag found"},
      {with(12, {'d', 'a', 't', 'a'}), "Ill-formed WAVE file: missing fmt chunk"},
      {with(16, {12, 0, 0, 0}), "Ill-formed WAVE file: invalid fmt chunk size"},
      {with(16, {20, 0, 0, 0}), "Ill-formed WAVE file: unexpected fmt chunk size"},
      {with(20, {2, 0}), "The wave format of the file is not supported."},
      {with(22, {0, 0}), "Ill-formed WAVE file: file contains zero channels"},
      {with(34, {0, 0}), "Ill-formed WAVE file: bits per sample is 0"},
      {with(34, {12, 0}), "Ill-formed WAVE file: bits per sample is not a multiple of 8"},
      {with(20, {3, 0}), "Ill-formed WAVE file: bits per sample is not 32"},
      {with(32, {4, 0}), "Ill-formed WAVE file: inconsistent fmt chunk"},
      {with(40, {3, 0, 0, 0}), "Ill-formed WAVE file: data chunk length is not a multiple of sample size"},
  };
  for (const auto& c : cases) {
    auto r = stt::read_cached_wav(c.bytes);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), "WAVファイルの読み込みに失敗: " + c.error);
  }
  auto zero_rate = stt::read_cached_wav(with(24, {0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_FALSE(zero_rate.ok());
  EXPECT_EQ(zero_rate.error().rfind("WAVファイルの読み込みに失敗: ", 0), 0u);
}

// The batch commands read window by window; what they get is the same as the whole
// conversion, at any rate, with windows that overlap and a tail.
TEST(ReadCachedWav, WindowsGiveTheWholeConversion) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    bool is_float;
  } cases[] = {{48'000, 1, false}, {44'100, 2, false}, {16'000, 1, true}, {22'050, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    std::vector<float> interleaved(size_t(c.rate) * 13 * c.channels);  // 13 s
    for (size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = float(std::sin(double(i) * 0.37)) * 0.5f;
    const auto bytes = c.is_float ? wav_float32(interleaved, c.rate, c.channels) : wav_pcm16(interleaved, c.rate, c.channels);
    const auto whole = stt::read_cached_wav(bytes).take();
    auto opened = stt::WavSamples16k::from(bytes);
    auto& w = opened.value();
    ASSERT_EQ(w.size(), whole.size());
    const auto windows = stt::BatchWindows::of(w.size());
    ASSERT_EQ(windows.count, 2u);
    for (size_t k = 0; k < windows.count; ++k) {
      const size_t start = k * stt::kHopSamples;
      auto got = w.window(start, stt::kWindowSamples);
      ASSERT_EQ(got.size(), stt::kWindowSamples);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + std::ptrdiff_t(start))) << "window " << k;
    }
    auto tail = w.window(windows.tail_start, w.size() - windows.tail_start);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + std::ptrdiff_t(windows.tail_start)));
    EXPECT_EQ(tail.size(), whole.size() - windows.tail_start);
  }
}
