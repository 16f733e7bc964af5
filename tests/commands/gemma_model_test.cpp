/*
 * Runs the commands that download, report, cancel and delete the local model's two files against a
 * service on this machine. The path given to use_hub picks how the service behaves: with or
 * without an announced size, redirecting, breaking off or trickling. Each test sets that address,
 * runs commands by name and then compares the files on disk with expected_bytes and the collected
 * progress events with the percentages worked out for two files. Events pile up in the app across
 * downloads, so a test that counts them again has to clear it first.
 */
#include "assistant/model_files.h"
#include "fakes/command_harness.h"
#include "fakes/eventually.h"
#include "fakes/local_service.h"
#include "support/settings.h"
#include "fakes/temp_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

using namespace tessaran;
using namespace tessaran::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kModel = "gemma-4-E2B-it-Q4_0.gguf";
constexpr const char* kMmproj = "mmproj-gemma-4-e2b-it-q4_0.gguf";

// The stand-in service on a port of its own, for each test alone.
class GemmaModel : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.features({{"modelHub", true}});
    state_ = AppState::create_with(BackendConfig{}, AudioCache{});
    app_ = std::make_shared<FakeApp>();
  }

  void use_hub(const std::string& prefix) { settings::replace({{"gemma_model_base_url", service_.origin() + prefix}}); }
  CallResult call(const std::string& name) { return call_command(table_of<register_gemma_model_commands>(), name, "{}", state_, app_, std::chrono::seconds(60)); }
  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> out;
    for (auto& e : app_->events_named("gemma-model-download-progress")) out.push_back(e.payload);
    return out;
  }
  // The offset k differs between the two files, so swapped contents are noticed: k = 0 starts 0,
  // 7, 14 and k = 1 starts 1, 8, 15. The pattern repeats every 251 bytes, which does not divide
  // the usual power-of-two buffer sizes, so a lost or repeated block shifts it visibly.
  static std::string expected_bytes(size_t size, int k) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + k) % 251);
    return s;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void put(const std::string& name) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name) << "x";
  }

  // Declared before dir_, which is initialised from it; members are built in this order. It is
  // also destroyed last, after the service and the state.
  TempFolders home_{"gemma"};
  fs::path dir_ = home_.model_dir();
  LocalService service_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<FakeApp> app_;
};

}  // namespace

TEST_F(GemmaModel, DownloadWithAnnouncedSize) {
  use_hub("/hub/len-1200000");
  auto r = call("download_gemma_model");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.value(), dir_.string());
  EXPECT_EQ(read(dir_ / kModel), expected_bytes(1'200'000, 0));
  EXPECT_EQ(read(dir_ / kMmproj), expected_bytes(1'200'000, 1));
  EXPECT_FALSE(fs::exists(dir_ / (std::string(kModel) + ".downloading")));
  // Per file: one event at each 512 KiB passed, one at the end.
  auto events = progress();
  // A file of 1,200,000 bytes passes 524,288 and 1,048,576 and then ends, which makes three
  // events, and six for both files.
  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    EXPECT_EQ(e["fileName"], i < 3 ? kModel : kMmproj);
    EXPECT_EQ(e["fileIndex"], i < 3 ? 0 : 1);
    EXPECT_EQ(e["totalFiles"], 2);
    EXPECT_EQ(e["totalBytes"], 1'200'000);
    // Percent covers the whole download, with half for each file. At 524,288 bytes the first file
    // gives about 21.85, and the same point in the second gives 50 + 21.85 = 71.85.
    double expected = e["bytesDownloaded"].get<double>() / 1'200'000 * 100 / 2 + (i < 3 ? 0 : 50);
    EXPECT_DOUBLE_EQ(e["percent"].get<double>(), expected);
  }
  // Only a lower bound, because the event reports the bytes received so far and a chunk may end
  // beyond the mark.
  EXPECT_GE(events[0]["bytesDownloaded"], 524'288);
  EXPECT_EQ(events[2]["bytesDownloaded"], 1'200'000);
  EXPECT_DOUBLE_EQ(events[2]["percent"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(events[5]["percent"].get<double>(), 100.0);
  auto status = call("gemma_model_status");
  EXPECT_TRUE(status.value()["isReady"]);
  EXPECT_EQ(status.value()["installedBytes"], 2'400'000);
}

TEST_F(GemmaModel, DownloadWithoutSizeAndThroughARedirect) {
  use_hub("/hub/nolen-600000");
  ASSERT_TRUE(call("download_gemma_model").ok);
  auto events = progress();
  ASSERT_EQ(events.size(), 2u);  // one multiple of 512 KiB per file, no end event
  EXPECT_TRUE(events[0]["totalBytes"].is_null());
  // With no total there is no share of the current file to add, so percent stays at the file's
  // starting point: 0 for the first, 50 for the second.
  EXPECT_DOUBLE_EQ(events[0]["percent"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(events[1]["percent"].get<double>(), 50.0);
  EXPECT_EQ(read(dir_ / kMmproj), expected_bytes(600'000, 1));

  // Only the second file is removed. The next download finds the first one in place and reports it
  // with a single event of 0 bytes, no total and 50 percent.
  fs::remove(dir_ / kMmproj);
  use_hub("/hub/redirect-1000");
  app_->clear();
  ASSERT_TRUE(call("download_gemma_model").ok);
  EXPECT_EQ(read(dir_ / kMmproj), expected_bytes(1000, 1));
  events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], nlohmann::json::parse(R"({"fileName":"gemma-4-E2B-it-Q4_0.gguf","fileIndex":0,"totalFiles":2,)"
                                              R"("bytesDownloaded":0,"totalBytes":null,"percent":50.0})"));
  EXPECT_DOUBLE_EQ(events[1]["percent"].get<double>(), 100.0);  // the end of a 1,000-byte file
}

TEST_F(GemmaModel, BothPresentSendsNothing) {
  put(kModel);
  put(kMmproj);
  // An address at which no server is expected: a download that sent a request would fail, so the
  // ok below shows that files already present are enough.
  settings::replace({{"gemma_model_base_url", "http://127.0.0.1:1"}});
  auto r = call("download_gemma_model");
  ASSERT_TRUE(r.ok) << r.body;
  auto events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_DOUBLE_EQ(events[0]["percent"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(events[1]["percent"].get<double>(), 100.0);
  EXPECT_EQ(events[1]["fileName"], kMmproj);
}

TEST_F(GemmaModel, FailuresLeaveNoFileUnderTheFinalName) {
  use_hub("/hub/missing");
  EXPECT_EQ(call("download_gemma_model").body, "Download failed for gemma-4-E2B-it-Q4_0.gguf: HTTP 404 Not Found");
  use_hub("/hub/abort-400000");
  auto r = call("download_gemma_model");
  EXPECT_TRUE(r.body.starts_with("Download interrupted for gemma-4-E2B-it-Q4_0.gguf: ")) << r.body;
  EXPECT_FALSE(fs::exists(dir_ / kModel));
  EXPECT_TRUE(fs::exists(dir_ / (std::string(kModel) + ".downloading")));  // truncated by the next attempt
  // The refusal names https, so it is about the scheme and not about a failed lookup; the .invalid
  // domain is reserved and does not resolve.
  settings::replace({{"gemma_model_base_url", "http://example.invalid"}});
  r = call("download_gemma_model");
  EXPECT_TRUE(r.body.starts_with("Download failed for gemma-4-E2B-it-Q4_0.gguf: only https")) << r.body;
  settings::replace({{"gemma_model_base_url", "http://127.0.0.1:1"}});
  r = call("download_gemma_model");
  EXPECT_TRUE(r.body.starts_with("Download failed for gemma-4-E2B-it-Q4_0.gguf: ")) << r.body;
  EXPECT_FALSE(fs::exists(dir_ / kModel));
}

TEST_F(GemmaModel, CancelAndASecondDownload) {
  use_hub("/hub/trickle-100000000");
  // The command blocks until the download ends, so it runs on a thread of its own. With a deferred
  // launch it would not start before first.get(), and the wait below would see no file.
  auto first = std::async(std::launch::async, [&] { return call("download_gemma_model"); });
  fs::path temp = dir_ / (std::string(kModel) + ".downloading");
  std::error_code ec;
  // Once bytes are in the temporary file the download is certainly running, so the second call
  // must be refused and the cancel hits a transfer in progress. The error code overloads keep a
  // file that is not there yet from throwing.
  eventually([&] { return fs::exists(temp, ec) && fs::file_size(temp, ec) > 0; });
  EXPECT_EQ(call("download_gemma_model").body, "A model download is already running");
  EXPECT_EQ(call("cancel_gemma_model_download").body, "true");
  auto r = first.get();
  EXPECT_EQ(r.body, "Download cancelled");
  // A cancelled download removes its partial file, whereas an interrupted one leaves it for the
  // next attempt to overwrite.
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(dir_ / kModel));
  // A cancel with no download running does not touch the next one.
  EXPECT_EQ(call("cancel_gemma_model_download").body, "true");
  use_hub("/hub/len-100");
  EXPECT_TRUE(call("download_gemma_model").ok);
}

TEST_F(GemmaModel, DeleteRemovesOnlyTheInstalledFiles) {
  EXPECT_EQ(call("delete_gemma_model").body, "false");
  put("gemma-4-E2B-it-Q5_K_M.gguf");
  put(std::string(kModel) + ".downloading");
  put(kMmproj);
  auto s = call("gemma_model_status").value();
  EXPECT_EQ(s["modelVariant"], "Q5_K_M");
  EXPECT_TRUE(s["canDelete"]);
  // True because the mmproj file was there to remove. The other variant and the partial download
  // are left alone, and since they do not count, the second delete reports false.
  EXPECT_EQ(call("delete_gemma_model").body, "true");
  EXPECT_TRUE(fs::exists(dir_ / "gemma-4-E2B-it-Q5_K_M.gguf"));
  EXPECT_TRUE(fs::exists(dir_ / (std::string(kModel) + ".downloading")));
  EXPECT_FALSE(fs::exists(dir_ / kMmproj));
  EXPECT_EQ(call("delete_gemma_model").body, "false");
}
