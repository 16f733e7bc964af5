// The real speech engine from _libs/ beside this executable, on a tiny transducer
// generated for the test: proves our declarations, the loader and the version check.
#include "fakes/command_harness.h"
#include "fakes/fake_app.h"
#include "platform/process.h"
#include "state.h"
#include "stt/sherpa.h"
#include "stt/sherpa_ffi.h"
#include "support/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tessaran;
using tessaran::testing::call_command;

// The recogniser family.
constexpr auto commands = tessaran::testing::table_of<register_stt_commands>;

namespace {

// Runs the Python script that writes the model files. The process id in the name keeps test runs
// at the same time apart, while tests in one process share the path, so leftovers are removed
// first. The path is returned even when the script fails: the failure is recorded, and the caller
// has to check that the files exist.
fs::path make_model() {
  fs::path dir = fs::temp_directory_path() / ("tessaran-engine-model-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::path script = fs::path(STT_SOURCE_DIR) / "tests/stt/make_tiny_transducer.py";
  auto child = process::Child::spawn({{"/usr/bin/python3", script.string(), dir.string()}});
  EXPECT_TRUE(child) << child.error();
  if (!child) return dir;
  auto status = child->wait();
  // The exit code means something only after a normal exit, so WIFEXITED is tested first.
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  return dir;
}

// A 440 Hz sine at 16 kHz in the shape quick_transcribe takes. Amplitude 0 gives silence of the
// same length, so the two calls differ in nothing but sound.
std::string samples_json(size_t n, double amplitude) {
  std::string s = "{\"samples\":[";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += fmt::format("{:.5f}", amplitude * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
  }
  return s + "]}";
}

}  // namespace

// Goes through the commands as the application does: load, transcribe silence, transcribe a tone,
// then load the same files as a translation model.
TEST(RealEngine, LoadsModelAndTranscribes) {
  fs::path model = make_model();
  ASSERT_TRUE(fs::exists(model / "tokens.txt"));
  auto state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<tessaran::testing::FakeApp>();
  // Has to exist before the load, since the lines checked below are logged while the library is
  // found and opened.
  log::testing::Capture cap;

  auto load = call_command(commands(), "load_sherpa_model", nlohmann::json{{"modelDir", model.string()}}.dump(), state, app);
  ASSERT_TRUE(load.ok) << load.body;
  EXPECT_EQ(load.body, "true");
  fs::path libs = fs::path(STT_BUILD_DIR) / "_libs";
  EXPECT_TRUE(cap.contains("_libs/ directory found at: " + libs.string()));
  // The version is pinned as text, so replacing the engine library means changing this line too.
  EXPECT_TRUE(cap.contains("sherpa-onnx DLL version: 1.12.25"));
  EXPECT_TRUE(cap.contains("libsherpa-onnx-c-api.so loaded and verified successfully"));
  EXPECT_TRUE(cap.contains("sherpa-onnx offline recognizer created ("));

  auto silence = call_command(commands(), "quick_transcribe", samples_json(16000, 0.0), state, app);
  ASSERT_TRUE(silence.ok) << silence.body;
  EXPECT_EQ(silence.body, "\"\"");

  auto tone = call_command(commands(), "quick_transcribe", samples_json(16000, 0.5), state, app);
  ASSERT_TRUE(tone.ok) << tone.body;
  std::string text = nlohmann::json::parse(tone.body).get<std::string>();
  // The tone must give some text, made of nothing but the letter 'a'; how many letters come out is
  // not fixed.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_not_of('a'), std::string::npos) << text;

  auto translation = call_command(
      commands(),
      "load_translation_model",
      nlohmann::json{{"modelDir", model.string()}, {"modelType", "offlineTransducer"}, {"language", "ja"}}.dump(),
      state, app);
  EXPECT_TRUE(translation.ok) << translation.body;
  fs::remove_all(model);
}

// The result record's members up to `lang` sit where the engine writes them: its
// JSON form repeats the text and the language.
TEST(RealEngine, ResultRecordLayout) {
  fs::path model = make_model();
  const auto engine = stt::EngineLibrary::beside_executable();  // kept loaded while its table is used
  auto api_result = engine->api();
  ASSERT_TRUE(api_result.ok()) << api_result.error();
  const stt::SherpaApi* api = api_result.value();
  // The configuration below stores bare pointers into these strings, so they have to live until
  // the recogniser has been created.
  std::string enc = (model / stt::kEncoderFile).string(), dec = (model / stt::kDecoderFile).string(),
              join = (model / stt::kJoinerFile).string(), tok = (model / stt::kTokensFile).string();
  SherpaOnnxOfflineRecognizerConfig c;
  // Clears every member, so the ones not set below reach the engine as null or 0 and not as
  // leftover stack bytes.
  std::memset(&c, 0, sizeof c);
  c.feat_config = {16000, 80};
  c.model_config.transducer = {enc.c_str(), dec.c_str(), join.c_str()};
  c.model_config.tokens = tok.c_str();
  c.model_config.num_threads = 1;
  c.model_config.provider = "cpu";
  c.decoding_method = "greedy_search";
  c.max_active_paths = 4;
  const SherpaOnnxOfflineRecognizer* r = api->SherpaOnnxCreateOfflineRecognizer(&c);
  ASSERT_NE(r, nullptr);
  const SherpaOnnxOfflineStream* s = api->SherpaOnnxCreateOfflineStream(r);
  std::vector<float> tone(8000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
  // The order is fixed: the samples go into the stream, decoding works on what it holds, and the
  // result is read after that. 8,000 samples are half a second.
  api->SherpaOnnxAcceptWaveformOffline(s, 16000, tone.data(), int32_t(tone.size()));
  api->SherpaOnnxDecodeOfflineStream(r, s);
  const SherpaOnnxOfflineRecognizerResult* res = api->SherpaOnnxGetOfflineStreamResult(s);
  ASSERT_NE(res, nullptr);
  ASSERT_NE(res->json, nullptr);
  auto j = nlohmann::json::parse(res->json);
  // The JSON was made by the engine itself, so a member declared at the wrong offset would show up
  // as a difference between it and the record.
  EXPECT_EQ(j.at("text").get<std::string>(), res->text);
  EXPECT_FALSE(std::string(res->text).empty());
  ASSERT_NE(res->lang, nullptr);
  // A missing key counts as an empty language, which the record must then hold as well.
  EXPECT_EQ(j.value("lang", std::string()), res->lang);
  // The record's strings belong to the engine and are gone after this call, so the comparisons
  // come first. The rest is freed in the reverse order of its creation.
  api->SherpaOnnxDestroyOfflineRecognizerResult(res);
  api->SherpaOnnxDestroyOfflineStream(s);
  api->SherpaOnnxDestroyOfflineRecognizer(r);
  fs::remove_all(model);
}
