// The recogniser commands through the registry, over the fake engine.
#include "fakes/fake_engine/fake_engine_env.h"
#include "fakes/command_harness.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"
#include "support/log.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tessaran;
using namespace tessaran::testing;
using nlohmann::json;

namespace {

// The recogniser family.
constexpr auto commands = table_of<register_stt_commands>;

// One-byte files are enough, since the fake engine stands behind the load and the tests need the
// files to exist, not to hold a model.
fs::path speech_model() {
  fs::path d = fresh_dir("model");
  for (const char* f : {stt::kEncoderFile, stt::kDecoderFile, stt::kJoinerFile, stt::kTokensFile})
    write_file(d / f, "x");
  return d;
}

// Same idea for the other model layout, which needs a model file and a token list.
fs::path sense_voice_model() {
  fs::path d = fresh_dir("sv");
  write_file(d / "model.int8.onnx", "x");
  write_file(d / "tokens.txt", "x");
  return d;
}

// Each test gets a new engine log, state and app. Members are destroyed in reverse order, so the
// engine log outlives the state whose recognisers write to it.
class SttCommands : public ::testing::Test {
 protected:
  EngineLog engine;
  std::shared_ptr<AppState> state = fake_engine_state();
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  // Arguments pass through a json value here. Tests that need exact JSON text, such as an escape
  // or a very long list, use call_command directly.
  CallResult call(const std::string& name, const json& args = json::object()) {
    return call_command(commands(), name, args.dump(), state, app);
  }
  // A failed ASSERT leaves just this helper, not the test that called it.
  void load_speech() { ASSERT_EQ(call("load_sherpa_model", {{"modelDir", speech_model().string()}}).body, "true"); }
};

// Writes the argument text by hand, with six decimals per sample: {1, 2} gives
// {"samples":[1.000000,2.000000]}. An empty vector gives an empty list.
std::string samples_of(const std::vector<float>& v) {
  std::string s = "{\"samples\":[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]}";
}

}  // namespace

TEST_F(SttCommands, StatusFollowsLoads) {
  EXPECT_EQ(call("get_stt_status").body, R"({"modelLoaded":false,"modelName":null,"isLiveActive":false})");
  load_speech();
  EXPECT_EQ(call("get_stt_status").body,
            R"({"modelLoaded":true,"modelName":"sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01","isLiveActive":false})");
  // One missing file out of four is enough to refuse the folder, and the error names that file.
  fs::path broken = speech_model();
  fs::remove(broken / stt::kJoinerFile);
  auto r = call("load_sherpa_model", {{"modelDir", broken.string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Model file not found: " + (broken / stt::kJoinerFile).string());
  // The failed load also dropped the model loaded before it. The model check comes before the
  // shortcut for an empty list, which answers an empty string once a model is loaded.
  EXPECT_EQ(call("quick_transcribe", {{"samples", json::array()}}).body, "Model not loaded");
}

TEST_F(SttCommands, LoadRejectsNulInThePath) {
  // The escape is written out in the JSON text, so the parser turns it into a real NUL byte inside
  // the path.
  auto r = call_command(commands(), "load_sherpa_model", R"({"modelDir":"/tmp/a\u0000b"})", state, app);
  EXPECT_FALSE(r.ok);
  // The folder check runs first: a path cut at the NUL names no file.
  EXPECT_TRUE(r.body.rfind("Model file not found: ", 0) == 0 || r.body.rfind("nul byte found", 0) == 0) << r.body;
}

TEST_F(SttCommands, QuickTranscribeDecodesTheWholeListInOnePass) {
  load_speech();
  // Drops the lines written by the load, so that what follows counts the decode alone.
  engine.clear();
  // 960,000 samples at 16,000 per second make one minute.
  std::vector<float> minute = cycle(960'000, {1, 2, 3});
  auto r = call_command(commands(), "quick_transcribe", samples_of(minute), state, app);
  ASSERT_TRUE(r.ok) << r.body;
  // Comparing the whole list of matching lines proves a single call holding the full minute; a
  // version that cut the audio into chunks would log several.
  EXPECT_EQ(engine.starting_with("call AcceptWaveformOffline"),
            std::vector<std::string>{"call AcceptWaveformOffline rate=16000 n=960000"});
  // The fake engine turns cells 1, 2, 3 into a, b, c, so the start of the text shows that the
  // samples arrived in order.
  EXPECT_EQ(json::parse(r.body).get<std::string>().substr(0, 6), "abcabc");
}

TEST_F(SttCommands, QuickTranscribeTakesIntegersAndRejectsStrings) {
  load_speech();
  engine.clear();
  EXPECT_EQ(call_command(commands(), "quick_transcribe", R"({"samples":[0,1]})", state, app).body, "\"?\"");
  // One bad element refuses the whole list while the arguments are read, before a stream is
  // created.
  auto bad = call_command(commands(), "quick_transcribe", R"({"samples":[0,"x"]})", state, app);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(engine.count("call CreateOfflineStream"), 1u);  // only the first call reached the engine
  // With a model loaded an empty list is a success with empty text, and the unchanged count shows
  // that the engine was not asked.
  EXPECT_EQ(call("quick_transcribe", {{"samples", json::array()}}).body, "\"\"");
  EXPECT_EQ(engine.count("call CreateOfflineStream"), 1u);
}

TEST_F(SttCommands, SystemCaptureIsAvailable) {
  // The raw string needs the j delimiter because the device name ends in a parenthesis followed by
  // a quote, which would close a plain one.
  EXPECT_EQ(call("is_system_capture_available").body,
            R"j({"available":true,"method":"pulseaudio_monitor","device_name":"System Audio (PulseAudio Monitor)"})j");
}

TEST(LanguageTags, Table) {
  // Leading tags are cut from the text and the first one decides the language: <|xx|> is unknown,
  // so the <|ja|> after it is not consulted. Names, three-letter codes and regional forms map to
  // short codes, as kor to ko and zh-TW to zh. An unclosed tag stays in the text. So does <|>,
  // where the bar would have to serve both opener and closer; a later |> does not complete it.
  struct Case {
    const char* in;
    const char* text;
    std::optional<std::string> lang;
  } cases[] = {
      {"<|EN|>hello", "hello", "en"},
      {"  <|ja|><|NEUTRAL|><|Speech|> こんにちは ", "こんにちは", "ja"},
      {"<|xx|><|ja|>text", "text", std::nullopt},
      {"<|ja never closed", "<|ja never closed", std::nullopt},
      {"<|zh|><|withitn|>", "", "zh"},
      {"<|>abc", "<|>abc", std::nullopt},
      {"<|>abc|>def", "def", std::nullopt},
      {"plain text", "plain text", std::nullopt},
      {"<||>x", "x", std::nullopt},
      {"<|Cantonese|>x", "x", "yue"},
      {"<|zh-TW|>x", "x", "zh"},
      {"<|kor|>x", "x", "ko"},
      {"<|jp|>x", "x", "ja"},
  };
  for (const auto& c : cases) {
    auto p = stt::parse_language_tags(c.in);
    EXPECT_EQ(p.text, c.text) << c.in;
    EXPECT_EQ(p.language, c.lang) << c.in;
  }
}

TEST(LanguageTags, EngineLanguageFieldWhenTheTextHasNoTag) {
  // The engine's own field, tagged or bare, is a fallback for text without a tag. A tag in the
  // text wins even when its language is unknown, so <|xx|> gives no language although the engine
  // said en.
  EXPECT_EQ(stt::parse_translation_result({"hello", "<|en|>", {}}).language, "en");
  EXPECT_EQ(stt::parse_translation_result({"hello", "ko", {}}).language, "ko");
  EXPECT_EQ(stt::parse_translation_result({"<|ja|>hello", "<|en|>", {}}).language, "ja");
  EXPECT_EQ(stt::parse_translation_result({"<|xx|>hello", "<|en|>", {}}).language, std::nullopt);
}

TEST_F(SttCommands, SenseVoiceLoadGetsAutoAndStatusKeepsTheArgument) {
  fs::path dir = sense_voice_model();
  auto r = call("load_translation_model", {{"modelDir", dir.string()}, {"modelType", "offlineSenseVoice"}, {"language", "ja"}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(engine.field("offline.model_config.sense_voice.model"), "\"" + (dir / "model.int8.onnx").string() + "\"");
  // The engine is told to detect the language itself, whatever the caller asked for; the requested
  // ja survives in the status reply.
  EXPECT_EQ(engine.field("offline.model_config.sense_voice.language"), "\"auto\"");
  EXPECT_EQ(engine.field("offline.model_config.sense_voice.use_itn"), "0");
  // The other model family's paths must stay unset, so that the configuration names one model.
  EXPECT_EQ(engine.field("offline.model_config.transducer.encoder"), "null");
  EXPECT_EQ(engine.field("offline.decoding_method"), "\"greedy_search\"");
  EXPECT_EQ(engine.field("offline.max_active_paths"), "4");
  EXPECT_EQ(call("get_translation_stt_status").body,
            R"({"modelLoaded":true,"language":"ja","modelType":"offlineSenseVoice"})");

  // A failing load after a good one leaves nothing loaded.
  auto bad = call("load_translation_model", {{"modelDir", dir.string()}, {"modelType", "OfflineSenseVoice"}, {"language", "ja"}});
  // The type differs from the accepted one just in its first letter, so the match is
  // case-sensitive.
  EXPECT_EQ(bad.body,
            "Unsupported model type for translation: OfflineSenseVoice. Supported: offlineTransducer, "
            "offlineSenseVoice, streaming.");
  EXPECT_EQ(call("get_translation_stt_status").body, R"({"modelLoaded":false,"language":null,"modelType":null})");
}

TEST_F(SttCommands, SenseVoiceWithoutTokensNamesTheTokensPath) {
  fs::path dir = sense_voice_model();
  fs::remove(dir / "tokens.txt");
  auto r = call("load_translation_model", {{"modelDir", dir.string()}, {"modelType", "offlineSenseVoice"}, {"language", "auto"}});
  // The model file is present, so the error has to come from the check on the token list.
  EXPECT_EQ(r.body, "Model file not found: " + (dir / "tokens.txt").string());
}

TEST_F(SttCommands, UnloadWithNothingLoaded) {
  log::testing::Capture cap;
  // Unloading is harmless to repeat: it answers true and logs even when there was nothing to drop.
  EXPECT_EQ(call("unload_translation_model").body, "true");
  EXPECT_TRUE(cap.contains("Translation recognizer unloaded", stt::kTranslationTarget));
}

TEST_F(SttCommands, TranslationDecodes) {
  // The same object the load command fills, used directly because the tests need its decode
  // result.
  stt::TranslationRecognizer& rec = *state->translation_recognizer;
  // Before a load even empty input is an error; after one, empty input succeeds without touching
  // the engine, as checked below.
  EXPECT_EQ(rec.decode({}).error, "Translation model not loaded");
  // The streaming type loads the same four files as the speech model.
  fs::path dir = speech_model();
  ASSERT_TRUE(call("load_translation_model", {{"modelDir", dir.string()}, {"modelType", "streaming"}, {"language", "en"}}).ok);
  EXPECT_EQ(engine.field("online.model_config.transducer.joiner"), "\"" + (dir / stt::kJoinerFile).string() + "\"");
  EXPECT_EQ(engine.field("online.enable_endpoint"), "0");
  EXPECT_EQ(engine.field("online.rule1_min_trailing_silence"), "0");
  EXPECT_EQ(engine.field("online.decoding_method"), "\"modified_beam_search\"");
  engine.clear();
  auto empty = rec.decode({});
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(engine.lines().size(), 0u);
  // Cell 202 comes out as the tag <|en|> and cells 1 and 2 as ab. The text keeps its tag here;
  // splitting it off is the tag parser's work.
  auto d = rec.decode(cells({202, 1, 2}));
  ASSERT_TRUE(d.ok()) << *d.error;
  EXPECT_EQ(d.text, "<|en|>ab");
  // The input must be marked finished for the stream, and this short input takes a single decode
  // call.
  EXPECT_EQ(engine.count("call OnlineStreamInputFinished"), 1u);
  EXPECT_EQ(engine.count("call DecodeOnlineStream"), 1u);
}
