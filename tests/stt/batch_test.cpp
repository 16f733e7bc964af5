// Batch transcription over cached WAV files the test writes, and the WAV reader.
#include "fakes/fake_engine/fake_engine_env.h"
#include "fakes/command_harness.h"
#include "stt/batch.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;
using namespace tessaran;
using namespace tessaran::testing;
using nlohmann::json;

namespace {

// Each test gets a fresh fixture: an empty cache directory, an AppState over the fake engine, and
// a FakeApp that records events. A test loads a model if it needs one, writes a recording with
// cache(), runs a command with call(), then checks the reply, progress() and the engine's log.
class Batch : public ::testing::Test {
 protected:
  EngineLog engine;
  fs::path cache_dir = fresh_dir("cache");
  // Built from cache_dir, so it has to stay declared after it: members are initialised in
  // declaration order.
  std::shared_ptr<AppState> state = fake_engine_state(AudioCache{cache_dir});
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a command opens it.
  void cache(const std::string& session, const std::vector<uint8_t>& bytes) {
    std::ofstream(cache_dir / (session + ".wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Makes a model directory in one of two layouts: a single model.int8.onnx, or the encoder,
  // decoder and joiner files; both add the tokens file. The content "x" is enough because the fake
  // engine does the recognition.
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
  // Sends the session id as the command's JSON arguments. On success the body is the result as
  // JSON, so an empty transcript is two quote characters; on failure it is the bare error text.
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

// Full windows are 96,000 samples long and start 83,200 apart, so neighbours share 12,800. For
// 200,000 samples, windows start at 0 and 83,200; a third would need 166,400 + 96,000 = 262,400,
// so the tail starts at 166,400. The other rows stand on the edges: 179,200 is the first length
// with two windows and 177,999 still has one, 95,999 is tail alone, and a recording of 1,600
// samples is not decoded while 1,601 is.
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
  // Progress is the window's start plus one hop, as a percentage of the total: 83,200 / 200,000 is
  // 41.6, and 83,200 / 96,000 is 86.67. At 16 samples per millisecond, 166,400 samples are 10,400
  // ms.
  EXPECT_DOUBLE_EQ(stt::batch_progress(0, 200'000), 41.6);
  EXPECT_DOUBLE_EQ(stt::batch_progress(83'200, 200'000), 83.2);
  EXPECT_NEAR(stt::batch_progress(0, 96'000), 86.666, 0.001);
  EXPECT_EQ(stt::sample_ms(166'400), 10'400u);
}

// Two full windows and a tail overlap, yet the joined transcript must hold each letter of the
// recording once, in order. Progress is reported after the full windows and not after the tail.
TEST_F(Batch, PlainTranscriptWindowsTailAndProgress) {
  ASSERT_EQ(state->local_recognizer->load(model(false)), std::nullopt);
  // Codes 1 to 26 come back as 'a' to 'z'. One cell is 1,600 samples, so a window holds 60 cells
  // and the overlap 8, fewer than the 26 after which the pattern repeats.
  std::vector<int> pattern;
  for (int i = 0; i < 26; ++i) pattern.push_back(1 + i);
  cache("s1", wav_pcm16(cycle(200'000, pattern), 16'000, 1));
  // Empties the log after the model load, so that the calls compared below come from the command.
  engine.clear();
  auto r = call("batch_transcribe_from_cache", "s1");
  ASSERT_TRUE(r.ok) << r.body;
  auto events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json::parse(R"({"sessionId":"s1","progress":41.6,"windowCount":1,"textLength":60})"));
  EXPECT_EQ(events[1]["windowCount"], 2);
  EXPECT_DOUBLE_EQ(events[1]["progress"].get<double>(), 83.2);
  // The tail is passed at its real length, not padded to a window: 200,000 - 166,400 = 33,600
  // samples.
  EXPECT_EQ(engine.starting_with("call AcceptWaveformOffline"),
            (std::vector<std::string>{"call AcceptWaveformOffline rate=16000 n=96000",
                                      "call AcceptWaveformOffline rate=16000 n=96000",
                                      "call AcceptWaveformOffline rate=16000 n=33600"}));
  std::string expected;
  for (size_t c = 0; c < 125; ++c) expected += char('a' + c % 26);  // 200,000 samples: 125 cells
  EXPECT_EQ(json::parse(r.body).get<std::string>(), expected);
}

// Covers the replies that come before any decoding, with no model loaded throughout. The order of
// the checks shows in the texts: a missing, empty or unreadable file is reported as such, although
// the model is absent too.
TEST_F(Batch, ShortRecordingsAndErrors) {
  cache("short", wav_pcm16(std::vector<float>(1'600, 0.001f), 16'000, 1));
  EXPECT_EQ(call("batch_transcribe_from_cache", "short").body, "\"\"");  // no model needed: nothing to decode
  // One sample more than the recording above makes a tail to decode, and with it the need for a
  // model.
  cache("tail", wav_pcm16(std::vector<float>(1'601, 0.001f), 16'000, 1));
  EXPECT_EQ(call("batch_transcribe_from_cache", "tail").body, "Model not loaded");
  EXPECT_EQ(call("batch_transcribe_from_cache", "missing").body, "この録音の音声キャッシュが見つかりません");
  cache("empty", wav_pcm16({}, 16'000, 1));
  EXPECT_EQ(call("batch_transcribe_from_cache", "empty").body, "音声データが空です");
  cache("junk", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  EXPECT_EQ(call("batch_transcribe_from_cache", "junk").body, "WAVファイルの読み込みに失敗: Error in WAV file. No 'data' chunk marker.");
  // Unlike the plain command, this one asks for its model even when the recording is too short to
  // decode.
  EXPECT_EQ(call("batch_transcribe_translate_from_cache", "short").body,
            "翻訳モデルが読み込まれていません。設定画面でモデルをダウンロードしてください。");
  EXPECT_TRUE(progress().empty());
}

// Segment times are those of the window, not of the speech in it: window 1 spans samples 83,200 to
// 179,200, which gives 5,200 to 11,200 ms, although its first sound is in cell 60, at 6,000 ms.
TEST_F(Batch, TranslationSegmentsCarryTimesAndLanguages) {
  ASSERT_EQ(state->translation_recognizer->load(model(true).string(), "offlineSenseVoice", "auto"), std::nullopt);
  // Window 0 (cells 0..59): tagged English; window 1 (cells 52..111): untagged, the
  // language beside the text; the tail (cells 104..124): one kana only, dropped.
  std::vector<int> v(125, 0);
  // Code 202 makes the fake engine put an English tag into the text; the reader of the result must
  // take it out, leaving "ab" with the language "en".
  v[0] = 202;
  v[1] = 1;
  v[2] = 2;
  // Cell 60 is the first one past window 0, so this speech is heard in window 1 alone.
  v[60] = 303;
  v[61] = 101;
  v[62] = 102;
  // Window 1 ends with cell 111, so the tail alone hears this kana, and a text that short yields
  // no segment.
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

// The speech sits in cells 120 to 122, after both full windows. The segment must end at 200,000 /
// 16 = 12,500 ms; adding a full window to its start would give 16,400.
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

  // Mono at 16 kHz needs no mixing or resampling, so values that the format can hold come back
  // exactly and are compared with ==.
  auto f = stt::read_cached_wav(wav_float32({0.5f, -0.25f}, 16'000, 1));
  EXPECT_EQ(f.value(), (std::vector<float>{0.5f, -0.25f}));
  auto i = stt::read_cached_wav(wav_pcm16({-1.0f}, 16'000, 1));
  EXPECT_EQ(i.value(), std::vector<float>{-1.0f});  // -32768 / 32768
}

// Bytes that are no WAV file are refused with the reader's prefix and libsndfile's reason.
TEST(ReadCachedWav, ErrorTexts) {
  // The file is a 44-byte header and two samples, and each case spoils one part of it. By offset:
  // 8 the form type, 12 the id of the format chunk, 16 its length, 20 the format tag, 22 the
  // channel count, 24 the sample rate, 34 the bits per sample.
  auto base = wav_pcm16({0.1f, 0.2f}, 16'000, 1);
  // Overwrites bytes in a copy and keeps the length, so at + bytes.size() must stay within the
  // file.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    auto b = base;
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  // Keeps the first n bytes; 30 ends inside the format chunk, whose body covers bytes 20 to 35.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(base.begin(), base.begin() + std::ptrdiff_t(n)); };
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {{}, "Format not recognised."},
      {cut(30), "Error in WAV file. No 'data' chunk marker."},
      {with(8, {'W', 'A', 'V', 'X'}), "Format not recognised."},
      {with(12, {'d', 'a', 't', 'a'}), "Error in WAV file. No 'data' chunk marker."},
      {with(16, {12, 0, 0, 0}), "Error in WAV/W64/RF64 file. Short 'fmt ' chunk."},
      {with(22, {0, 0}), "Channel count is zero."},
      {with(34, {0, 0}), "File contains data in an unimplemented format."},
      {with(20, {7, 0}), "The wave format of the file is not supported: U-Law (only PCM and float samples)"},
      {with(24, {0, 0, 0, 0}), "Internal error : SF_INFO struct incomplete."},
  };
  for (const auto& c : cases) {
    auto r = stt::read_cached_wav(c.bytes);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), "WAVファイルの読み込みに失敗: " + c.error);
  }
}

namespace {

std::vector<uint8_t> bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void put_bytes(const fs::path& file, const std::vector<uint8_t>& b) {
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Writes little-endian, as RIFF stores its numbers: 0x12345678 becomes 78 56 34 12. The four bytes
// must exist already, since nothing is appended.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}
// Returns the offset of the chunk's id, not of its body. The walk starts at 12, after the RIFF id,
// the size and the form type, and steps over 8 header bytes plus the chunk's length: a 16-byte
// "fmt " at 12 leads to 36. The patches below index with the result unchecked, so the chunk has to
// be there.
size_t chunk_at(const std::vector<uint8_t>& b, const char* id) {
  for (size_t at = 12; at + 8 <= b.size();) {
    if (std::equal(id, id + 4, b.begin() + std::ptrdiff_t(at))) return at;
    at += 8 + (uint32_t(b[at + 4]) | uint32_t(b[at + 5]) << 8 | uint32_t(b[at + 6]) << 16 | uint32_t(b[at + 7]) << 24);
  }
  return std::string::npos;
}

// The file's frames as libsndfile reads them, channels averaged as the reader does.
std::optional<std::vector<float>> libsndfile_mono(const fs::path& file) {
  // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (!f) return std::nullopt;
  std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
  const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  // A read that gives fewer frames than the header promised counts as unreadable, so a partial
  // result can't become the expected value.
  if (got != info.frames) return std::nullopt;
  std::vector<float> mono(size_t(info.frames));
  for (size_t i = 0; i < mono.size(); ++i) {
    // Results are compared bit for bit, so the order of the float additions and the single
    // division matter: another way of averaging could differ in the last bit.
    float sum = 0;
    for (size_t k = i * size_t(info.channels); k < (i + 1) * size_t(info.channels); ++k) sum += frames[k];
    mono[i] = sum / float(info.channels);
  }
  return mono;
}

}  // namespace

// WAV files as other programs write them: a corpus made with sox (and its headers
// changed as streaming writers and other tools leave them) is read in full, and as
// libsndfile itself reads it, from the file and from its bytes.
TEST(ReadCachedWav, ReadsWhatSoxWritesAsLibsndfileReadsIt) {
  if (std::system("command -v sox >/dev/null") != 0) GTEST_SKIP() << "needs sox";
  const fs::path dir = fresh_dir("wav-corpus");
  int made = 0;
  // Each call writes a new numbered file of 0.1 s. The rate is fixed at 16 kHz so that the reader
  // has nothing to resample and can be compared exactly with libsndfile.
  const auto sox = [&](const std::string& format) {
    const fs::path file = dir / (std::to_string(++made) + ".wav");
    const std::string cmd = "sox -n -r 16000 " + format + " -t wav - synth 0.1 sine 440 sine 97 gain -3 2>/dev/null > '" +
                            file.string() + "'";
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this lambda
    // returns the path.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return file;
  };
  using Patch = std::function<void(std::vector<uint8_t>&)>;
  const auto data_size = [](uint32_t v) { return Patch([v](std::vector<uint8_t>& b) { put32(b, chunk_at(b, "data") + 4, v); }); };
  // The offset counts from the body of the format chunk: 8 is the byte rate, four bytes wide, and
  // 12 the block size, two bytes wide.
  const auto fmt_field = [](size_t offset, uint32_t v, int bytes) {
    return Patch([=](std::vector<uint8_t>& b) {
      const size_t at = chunk_at(b, "fmt ") + 8 + offset;
      for (int k = 0; k < bytes; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
    });
  };
  const Patch fmt20 = [](std::vector<uint8_t>& b) {  // cbSize 2 and two bytes of extension
    const size_t at = chunk_at(b, "fmt ");
    const uint32_t len = b[at + 4];
    put32(b, at + 4, len + 4);
    // Added at the end of the old body, which turns 16 bytes into 20. The RIFF size is written
    // after this, as it comes from the grown file.
    b.insert(b.begin() + std::ptrdiff_t(at + 8 + len), {2, 0, 0, 0});
    put32(b, 4, uint32_t(b.size() - 8));
  };
  // Turns the file into RF64: the 32-bit sizes become 0xFFFFFFFF and the real ones move to a ds64
  // chunk placed first. That chunk has 8 header bytes and 28 of body, three 64-bit numbers and an
  // empty table's 32-bit count, which is the 36 added to the file size. The frame count divides by
  // 4, so the patch fits 16-bit stereo only, and the data chunk must be the last.
  const Patch rf64 = [](std::vector<uint8_t>& b) {
    const size_t data = chunk_at(b, "data");
    const uint64_t data_len = b.size() - data - 8;
    std::vector<uint8_t> ds64 = {'d', 's', '6', '4', 28, 0, 0, 0};
    for (uint64_t v : {uint64_t(b.size() + 36 - 8), data_len, data_len / 4})
      for (int k = 0; k < 8; ++k) ds64.push_back(uint8_t(v >> (8 * k)));
    for (int k = 0; k < 4; ++k) ds64.push_back(0);
    std::copy_n("RF64", 4, b.begin());
    put32(b, 4, 0xFFFFFFFF);
    put32(b, data + 4, 0xFFFFFFFF);
    // Inserted last, since it moves everything behind it by 36 bytes and would make the offset in
    // data stale.
    b.insert(b.begin() + 12, ds64.begin(), ds64.end());
  };
  struct Case {
    const char* name;
    const char* format;
    Patch patch;
  } cases[] = {
      {"8-bit mono", "-c 1 -b 8 -e unsigned-integer", nullptr},
      {"16-bit stereo", "-c 2 -b 16", nullptr},
      {"24-bit mono", "-c 1 -b 24", nullptr},
      {"32-bit stereo", "-c 2 -b 32 -e signed-integer", nullptr},
      {"32-bit float stereo", "-c 2 -e floating-point -b 32", nullptr},
      {"64-bit float mono", "-c 1 -e floating-point -b 64", nullptr},
      {"64-bit float stereo", "-c 2 -e floating-point -b 64", nullptr},
      {"data size 0xFFFFFFFF", "-c 1 -b 16", data_size(0xFFFFFFFF)},
      {"data size 0", "-c 2 -b 16", data_size(0)},
      {"20-byte fmt", "-c 1 -b 16", fmt20},
      {"byte rate not the format's", "-c 2 -b 16", fmt_field(8, 12345, 4)},
      {"block size not the format's", "-c 1 -b 24", fmt_field(12, 4, 2)},
      {"RF64", "-c 2 -b 16", rf64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = sox(c.format);
    if (c.patch) {
      auto b = bytes_of(file);
      c.patch(b);
      put_bytes(file, b);
    }
    // libsndfile and sox read no frames of a data chunk whose length is 0: the
    // reader takes the rest of the file, as libsndfile reads a length of 0xFFFFFFFF.
    std::optional<std::vector<float>> expected;
    if (std::string(c.name) == "data size 0") {
      auto b = bytes_of(file);
      data_size(0xFFFFFFFF)(b);
      put_bytes(dir / "open-ended.wav", b);
      // The fallback has one element, so a file that libsndfile can't open fails here and isn't
      // taken for one with no frames.
      EXPECT_EQ(libsndfile_mono(file).value_or(std::vector<float>(1)).size(), 0u);
      expected = libsndfile_mono(dir / "open-ended.wav");
    } else {
      expected = libsndfile_mono(file);
    }
    ASSERT_TRUE(expected) << "libsndfile does not read it";
    EXPECT_EQ(expected->size(), 1600u);  // all of the 0.1 s
    auto opened = stt::WavSamples16k::open(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto got = opened.value().window(0, opened.value().size());
    EXPECT_EQ(std::vector<float>(got.begin(), got.end()), *expected);
    // Asked after the window was read, because opening alone would not show a failure met while
    // reading.
    EXPECT_FALSE(opened.value().failure());
    const auto bytes = bytes_of(file);
    auto in_memory = stt::read_cached_wav(bytes);
    ASSERT_TRUE(in_memory.ok()) << in_memory.error();
    EXPECT_EQ(in_memory.value(), *expected);
  }
  // What is no WAV file of PCM or float samples says what it is.
  const fs::path ulaw = sox("-c 1 -e u-law");
  EXPECT_EQ(stt::WavSamples16k::open(ulaw).error(),
            "WAVファイルの読み込みに失敗: The wave format of the file is not supported: U-Law (only PCM and float samples)");
  ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 '" + (dir / "aiff.aif").string() + "' synth 0.1 sine 440").c_str()), 0);
  EXPECT_EQ(stt::WavSamples16k::open(dir / "aiff.aif").error(), "WAVファイルの読み込みに失敗: not a WAV file");
}

// A data chunk of length 0 is empty when another chunk follows it (as libsndfile
// reads it), and open-ended, read to the end of the file, when samples follow it;
// a length of 0xFFFFFFFF always reads to the end.
TEST(ReadCachedWav, AnEmptyDataChunkBeforeAnotherChunkIsEmpty) {
  const fs::path dir = fresh_dir("wav-empty-data");
  const auto with_data_size = [](std::vector<uint8_t> b, uint32_t size) {
    put32(b, chunk_at(b, "data") + 4, size);
    return b;
  };
  const auto chunk = [](const char* id, std::vector<uint8_t> body) {
    std::vector<uint8_t> c(id, id + 4);
    c.resize(8);
    put32(c, 4, uint32_t(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    return c;
  };
  // Appends the tail behind a data chunk whose length stays 0 and corrects the RIFF size alone, so
  // the reader has to tell from the bytes that follow whether they are a chunk or samples.
  const auto after_empty_data = [&](std::vector<uint8_t> tail) {
    auto b = wav_pcm16({}, 16'000, 1);
    b.insert(b.end(), tail.begin(), tail.end());
    put32(b, 4, uint32_t(b.size() - 8));
    return b;
  };
  // A body of 18 bytes: the list type, then one entry with its id, its length of 6 and 6 bytes of
  // text.
  const std::vector<uint8_t> list_body = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 6, 0, 0, 0, 'L', 'a', 'v', 'f', 0, 0};
  // Multiples of 1/8 fit 16-bit samples exactly (0.125 is 4096 / 32768), so the result can be
  // compared with ==.
  const std::vector<float> tone = {0.25f, -0.25f, 0.5f, -0.5f, 0.125f, 0.0f};
  auto samples = wav_pcm16(tone, 16'000, 1);
  // Drops the 44-byte header and leaves the bare samples.
  samples.erase(samples.begin(), samples.begin() + 44);
  // Loud samples whose bytes read as an id of text, and a length beyond the file.
  const std::vector<uint8_t> like_an_id = {'A', 'A', 'A', 'A', 0xFF, 0x7F, 0xFF, 0x7F};
  // The expected values are worked out from the same bytes, low byte first: 'A', 'A' is 0x4141, or
  // 16705 / 32768. Looking like an id isn't enough to be a chunk; its length has to fit the file
  // as well.
  std::vector<float> like_an_id_samples;
  for (size_t k = 0; k < like_an_id.size(); k += 2)
    like_an_id_samples.push_back(float(int16_t(like_an_id[k] | like_an_id[k + 1] << 8)) / 32768.0f);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<float> expected;
  } cases[] = {
      {"JUNK after an empty data chunk", after_empty_data(chunk("JUNK", std::vector<uint8_t>(4000, 0))), {}},
      {"LIST after an empty data chunk", after_empty_data(chunk("LIST", list_body)), {}},
      {"samples after a data chunk of length 0", after_empty_data(samples), tone},
      {"text-like samples after a data chunk of length 0", after_empty_data(like_an_id), like_an_id_samples},
      {"data length 0xFFFFFFFF", with_data_size(wav_pcm16(tone, 16'000, 1), 0xFFFFFFFF), tone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "case.wav";
    put_bytes(file, c.bytes);
    // Wrapped in an optional, so libsndfile must open the file and find no frames; failing to open
    // it would not match. The cases with samples are left out, as libsndfile reads nothing from a
    // length of 0.
    if (c.expected.empty()) {
      EXPECT_EQ(libsndfile_mono(file), std::optional<std::vector<float>>(std::vector<float>{}));
    }
    auto in_memory = stt::read_cached_wav(c.bytes);
    ASSERT_TRUE(in_memory.ok()) << in_memory.error();
    EXPECT_EQ(in_memory.value(), c.expected);
    auto opened = stt::WavSamples16k::open(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().size(), c.expected.size());
  }
}

// A cached file that becomes shorter while it is read gives silence and a
// failure, never a crash.
TEST(ReadCachedWav, AFileThatShrinksMeanwhileIsAFailureNotACrash) {
  const fs::path dir = fresh_dir("wav-shrinks");
  const fs::path file = dir / "long.wav";
  // 20 s, long enough that the window read later, from 166,400 to 262,400, lies within the size
  // known at opening.
  std::vector<float> samples(16'000 * 20);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(std::sin(double(i) * 0.01)) * 0.5f;
  put_bytes(file, wav_pcm16(samples, 16'000, 1));
  stt::CachedRecording recording;
  ASSERT_EQ(recording.open(AudioCache{dir}, "long"), std::nullopt);
  ASSERT_EQ(recording.size(), samples.size());
  auto first = recording.window(0, stt::kWindowSamples);
  EXPECT_NEAR(first[1000], samples[1000], 1e-4);
  EXPECT_FALSE(recording.failure());
  // Cuts the file while the recording holds it open. The 32,000 samples left end well before the
  // next window starts, so none of that window can be read.
  fs::resize_file(file, 44 + 2 * 16'000 * 2);  // 2 s are left
  auto later = recording.window(stt::kHopSamples * 2, stt::kWindowSamples);
  // The window keeps its full length, so a caller need not handle a short one; failure() is what
  // tells this silence from a silent recording.
  ASSERT_EQ(later.size(), stt::kWindowSamples);
  EXPECT_TRUE(std::all_of(later.begin(), later.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(recording.failure(), "WAVファイルの読み込みに失敗: the file became shorter while it was read");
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
    // 13 s become 208,000 samples at 16 kHz: two full windows and a tail of 41,600 from 166,400.
    std::vector<float> interleaved(size_t(c.rate) * 13 * c.channels);  // 13 s
    for (size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = float(std::sin(double(i) * 0.37)) * 0.5f;
    const auto bytes = c.is_float ? wav_float32(interleaved, c.rate, c.channels) : wav_pcm16(interleaved, c.rate, c.channels);
    const auto whole = stt::read_cached_wav(bytes).take();
    auto opened = stt::WavSamples16k::from(bytes);
    auto& w = opened.value();
    ASSERT_EQ(w.size(), whole.size());
    const auto windows = stt::BatchWindows::of(w.size());
    ASSERT_EQ(windows.count, 2u);
    // Window 1 starts at 83,200 although window 0 has read up to 96,000, so the reader has to step
    // back 12,800 samples and still give the same values, resampled or not.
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
