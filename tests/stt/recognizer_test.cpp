// The local recogniser over the fake engine: merge rule, live windows, loading.
#include "fakes/fake_engine/fake_engine_env.h"
#include "audio/recording.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tessaran;
using namespace tessaran::testing;

namespace {

// Builds a folder that a load accepts: three model files with dummy content and a tokens file. The
// fake engine reacts to the tokens text: with "fail" the files all exist but the recogniser can't
// be created.
fs::path model_dir(const std::string& tokens = "<blk> 0\n") {
  fs::path d = fresh_dir("model");
  for (const char* f : {stt::kEncoderFile, stt::kDecoderFile, stt::kJoinerFile}) write_file(d / f, "onnx");
  write_file(d / stt::kTokensFile, tokens);
  return d;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The text the fake gives for these cell values.
std::string letters(size_t from_cell, size_t to_cell) {
  std::string s;
  for (size_t c = from_cell; c < to_cell; ++c) s += char('a' + c % 26);
  return s;
}

}  // namespace

// An end of the first text that also starts the second is kept once, up to 12 characters. The
// limit counts characters, not bytes: twelve kana still match at 36 bytes, while thirteen letters
// stay doubled. One shared character is enough, so "aXa" and "aYa" share the middle "a". The last
// two rows put broken UTF-8 into the overlap, and its bytes must come out unchanged.
TEST(MergeOverlappingText, Table) {
  const std::string j12 = "あいうえおかきくけこさし";
  struct Case {
    std::string first, second, expected;
  } cases[] = {
      {"今日は天気", "天気がいい", "今日は天気がいい"},
      {"abc", "", "abc"},
      {"", "abc", "abc"},
      {"abc", "xyz", "abcxyz"},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLMxyz", "ABCDEFGHIJKLMABCDEFGHIJKLMxyz"},  // 13 characters: not looked for
      {"前" + j12, j12 + "後", "前" + j12 + "後"},                             // 12 characters, 36 bytes
      {"aXa", "aYa", "aXaYa"},
      // A long transcript: only its end is read, from a character's start.
      {"x" + repeat("あ", 40) + j12, j12 + "後", "x" + repeat("あ", 40) + j12 + "後"},
      {repeat("b", 70) + "\xE3\x81" + "いう", "\xE3\x81いうえ", repeat("b", 70) + "\xE3\x81いうえ"},
      {repeat("\x80", 70) + "ab", "\x80" "abc", repeat("\x80", 70) + "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stt::merge_overlapping_text(c.first, c.second), c.expected) << c.first;
    std::string into = c.first;
    stt::merge_into(into, c.second);
    EXPECT_EQ(into, c.expected) << c.first;
  }
}

class LocalRecognizerTest : public ::testing::Test {
 protected:
  EngineLog engine;
  stt::LocalRecognizer rec{fake_engine()};
  void load() { ASSERT_EQ(rec.load(model_dir()), std::nullopt); }
  // The whole live text when a window of this call gave text.
  std::optional<std::string> accept(const std::vector<float>& samples) {
    // Stays empty when no window gave text. If one call completes several windows, the last
    // callback wins, and its transcript already holds the earlier windows' text.
    std::optional<std::string> out;
    rec.accept_live_samples(samples, [&](const audio::LiveText& t) { out = t.transcript; });
    return out;
  }
  size_t pending() { return rec.status().live_samples; }
};

// A window is 96,000 samples and the next starts 83,200 later, which leaves 12,800 as overlap. One
// sample short, nothing reaches the engine; the next sample completes the window. With 1,600
// samples to a cell it reads as 60 letters, and a level of 0.001 is an 'a'.
TEST_F(LocalRecognizerTest, WindowsAreCutEveryHopAndKeepTheOverlap) {
  load();
  engine.clear();
  std::vector<float> almost(95'999, 0.001f);
  EXPECT_EQ(accept(almost), std::nullopt);
  EXPECT_EQ(pending(), 95'999u);
  EXPECT_EQ(engine.count("call AcceptWaveformOffline"), 0u);
  auto text = accept(std::vector<float>(1, 0.001f));
  EXPECT_EQ(pending(), 12'800u);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(60, 'a'));
}

TEST_F(LocalRecognizerTest, TwoWindowsAtOnceMergeAtTheirOverlap) {
  load();
  engine.clear();
  // The windows start at samples 0 and 83,200; a third would start at 166,400 and has just 33,600
  // of its samples, which stay pending. Cells 52 to 59 read "abcdefgh", within the 12-character
  // merge limit. The letters repeat after 26 cells, too far apart for a false match.
  std::vector<int> pattern;
  for (int i = 0; i < 26; ++i) pattern.push_back(1 + i);
  auto text = accept(cycle(200'000, pattern));
  EXPECT_EQ(engine.count("call AcceptWaveformOffline rate=16000 n=96000"), 2u);
  EXPECT_EQ(pending(), 33'600u);
  ASSERT_TRUE(text);
  // Window 0 covers cells 0..59, window 1 cells 52..111: the 8 shared cells once.
  EXPECT_EQ(*text, letters(0, 112));
}

// Text is dropped by its length in bytes: a lone "a" is one byte and gives no callback, a lone
// kana is three and does. A limit counted in characters would lose the kana too.
TEST_F(LocalRecognizerTest, OneByteWindowIsEmptyButOneKanaCounts) {
  load();
  std::vector<int> one_letter(60, 0), one_kana(60, 0);
  one_letter[10] = 1;
  one_kana[10] = 101;
  EXPECT_EQ(accept(cells(one_letter)), std::nullopt);
  rec.reset_live();
  auto text = accept(cells(one_kana));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "あ");
}

// Without a model the samples are thrown away, not queued, though 100,000 would fill a window. The
// missing model is reported even for empty input.
TEST_F(LocalRecognizerTest, NothingLoadedKeepsNothingAndRefusesDecodes) {
  EXPECT_EQ(accept(std::vector<float>(100'000, 0.001f)), std::nullopt);
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(rec.recognize_samples({}).error(), "Model not loaded");
}

// The engine's diagnostic lines go to the per-user runtime folder, readable by the
// user alone, and never through a link planted at the file's name.
TEST_F(LocalRecognizerTest, DiagnosticLogIsPrivateToTheUser) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, since setenv may overwrite the text getenv pointed to; the pointer is used
  // later just to tell unset from empty.
  const std::string old_runtime = saved ? saved : "";
  fs::path run = fresh_dir("run");
  fs::permissions(run, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  load();
  auto window = [] { return std::vector<float>(stt::kWindowSamples, 0.001f); };
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  accept(window());
  const fs::path log_file = run / "tessaran-sherpa.log";
  std::string first = read(log_file);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.rfind("OK ", 0), 0u) << first;
  EXPECT_EQ(first.back(), '\n');
  EXPECT_EQ(fs::status(log_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The log's name now points at another file. The decode must neither write through the link nor
  // replace it.
  fs::remove(log_file);
  write_file(run / "elsewhere", "kept");
  fs::create_symlink(run / "elsewhere", log_file);
  rec.reset_live();
  accept(window());
  EXPECT_EQ(read(run / "elsewhere"), "kept");
  EXPECT_TRUE(fs::is_symlink(log_file));

  // The variable belongs to the whole process, so later tests need it back as it was, unset
  // included.
  if (saved) setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(run);
}

TEST_F(LocalRecognizerTest, ConfigurationHasOnlyTheNamedFieldsSet) {
  fs::path dir = model_dir();
  ASSERT_EQ(rec.load(dir), std::nullopt);
  // hardware_concurrency gives 0 when the count isn't known, and 2 threads are expected then.
  // Otherwise it is the reported count up to 4, so 8 gives 4.
  unsigned hw = std::thread::hardware_concurrency();
  std::map<std::string, std::string> expected = {
      {"offline.feat_config.sample_rate", "16000"},
      {"offline.feat_config.feature_dim", "80"},
      {"offline.model_config.transducer.encoder", "\"" + (dir / stt::kEncoderFile).string() + "\""},
      {"offline.model_config.transducer.decoder", "\"" + (dir / stt::kDecoderFile).string() + "\""},
      {"offline.model_config.transducer.joiner", "\"" + (dir / stt::kJoinerFile).string() + "\""},
      {"offline.model_config.tokens", "\"" + (dir / stt::kTokensFile).string() + "\""},
      {"offline.model_config.num_threads", std::to_string(hw == 0 ? 2 : std::min(hw, 4u))},
      {"offline.model_config.provider", "\"cpu\""},
      {"offline.decoding_method", "\"modified_beam_search\""},
      {"offline.max_active_paths", "4"},
  };
  // The loop checks just the fields that were logged; the count is what notices one that is
  // absent.
  size_t fields = 0;
  for (const auto& line : engine.starting_with("offline.")) {
    auto eq = line.find('=');
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    ++fields;
    if (auto it = expected.find(name); it != expected.end())
      EXPECT_EQ(value, it->second) << name;
    else
      EXPECT_TRUE(value == "null" || value == "0") << name << "=" << value;
  }
  EXPECT_EQ(fields, 67u);  // every member of the record
}

// A load lets go of the old recogniser even when it then fails, so a bad folder leaves nothing
// loaded rather than the former model. The joiner and the tokens are both removed, and the error
// names the joiner, the one reported first.
TEST_F(LocalRecognizerTest, FailedLoadsLeaveTheSlotUnloaded) {
  log::testing::Capture cap;
  load();
  fs::path dir = model_dir();
  fs::remove(dir / stt::kJoinerFile);
  fs::remove(dir / stt::kTokensFile);
  EXPECT_EQ(rec.load(dir), "Model file not found: " + (dir / stt::kJoinerFile).string());
  EXPECT_FALSE(rec.loaded());
  EXPECT_TRUE(cap.contains("sherpa-onnx recognizer unloaded", stt::kSherpaTarget));
  EXPECT_EQ(engine.count("call DestroyOfflineRecognizer"), 1u);

  EXPECT_EQ(rec.load(model_dir("fail")), "Failed to create sherpa-onnx offline recognizer");
  EXPECT_FALSE(rec.loaded());
}

// Loading the same folder again is no shortcut: the old recogniser is destroyed before the new one
// is created, so the two are never held at once.
TEST_F(LocalRecognizerTest, SameFolderLoadsTwice) {
  log::testing::Capture cap;
  fs::path dir = model_dir();
  ASSERT_EQ(rec.load(dir), std::nullopt);
  ASSERT_EQ(rec.load(dir), std::nullopt);
  EXPECT_TRUE(rec.loaded());
  EXPECT_EQ(cap.find("sherpa-onnx recognizer unloaded").size(), 1u);
  EXPECT_EQ(cap.find("sherpa-onnx offline recognizer created (").size(), 2u);
  std::vector<std::string> lifecycle;
  for (auto& l : engine.starting_with("call "))
    if (l.find("OfflineRecognizer") != std::string::npos) lifecycle.push_back(l);
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"call CreateOfflineRecognizer", "call DestroyOfflineRecognizer",
                                                 "call CreateOfflineRecognizer"}));
}

// The stop's tail: more than 1,600 samples that are not silent are decoded once;
// the live state is emptied whatever the tail held.
TEST_F(LocalRecognizerTest, FlushDecodesASoundingTailOnce) {
  struct Case {
    const char* name;
    std::vector<float> tail;
    bool decoded;
    std::optional<std::string> text;
  };
  // One sample over the limit. The stray sample makes a second, partial cell that also reads as
  // 'b', hence "bb".
  std::vector<float> tail_1601 = cells({2});
  tail_1601.push_back(0.002f);
  std::vector<float> no_words(1602);  // sound whose every cell means nothing
  for (size_t i = 0; i < no_words.size(); ++i) no_words[i] = i % 2 ? -0.002f : 0.002f;
  const std::vector<Case> table = {
      {"1,600 samples are not enough", cells({2}), false, std::nullopt},
      {"1,601 samples of speech", tail_1601, true, "bb"},
      {"1,601 samples of silence", std::vector<float>(1601, 0.0005f), false, std::nullopt},
      {"sound the engine hears nothing in", no_words, true, std::nullopt},
  };
  load();
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // Each tail is far shorter than a window, so this just fills the buffer; after the clear, the
    // flush's own decodes are counted.
    accept(c.tail);
    engine.clear();
    std::optional<std::string> text;
    rec.flush([&](const audio::WindowText& t) { text = t.text; });
    EXPECT_EQ(engine.count("call AcceptWaveformOffline"), c.decoded ? 1u : 0u);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(pending(), 0u);
  }
  rec.unload();
  accept(tail_1601);
  engine.clear();
  rec.flush([](const audio::WindowText&) { ADD_FAILURE() << "nothing loaded"; });
  EXPECT_EQ(engine.count("call AcceptWaveformOffline"), 0u);
}

// The translation tail's language: its first tag, else the engine's language field.
TEST(TranslationRecognizerTest, FlushGivesTheCleanTextAndItsLanguage) {
  EngineLog engine;
  stt::TranslationRecognizer rec{fake_engine()};
  fs::path d = fresh_dir("sv");
  write_file(d / "model.int8.onnx", "x");
  write_file(d / stt::kTokensFile, "x");
  ASSERT_EQ(rec.load(d.string(), "offlineSenseVoice", "auto"), std::nullopt);
  // One recogniser serves both rounds, so the language of the first flush must not carry over. The
  // tag cell adds no letters: cells 1 and 2 alone give "ab".
  for (auto [tag, lang] : {std::pair{202, "en"}, std::pair{304, "ko"}}) {
    SCOPED_TRACE(lang);
    std::vector<float> tail = cells({tag, 1, 2});
    rec.accept_live_samples(tail, nullptr);
    std::optional<audio::WindowText> got;
    rec.flush([&](const audio::WindowText& t) { got = t; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "ab");
    EXPECT_EQ(got->language, lang);
  }
}

// The recording and the speech commands share the state's recognisers.
TEST(SharedRecognizers, TheRecordingUsesTheStatesRecognizers) {
  EngineLog engine;
  auto state = fake_engine_state();
  const auto& recs = state->recorder->parts().recognizers;
  // The same objects, not equal ones: below, the model is loaded through the state and the window
  // is decoded through the recorder's handle.
  EXPECT_EQ(recs.local, state->local_recognizer);
  EXPECT_EQ(recs.translation, state->translation_recognizer);
  ASSERT_EQ(state->local_recognizer->load(model_dir()), std::nullopt);
  std::optional<std::string> text;
  recs.local->accept_live_samples(cells(std::vector<int>(60, 1)),
                                  [&](const audio::LiveText& t) { text = t.transcript; });
  EXPECT_EQ(text, std::string(60, 'a'));
}
