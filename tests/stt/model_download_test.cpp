// Speech and translation model downloads against a loopback server serving
// archives and files built here.
#include "fakes/fake_engine/fake_engine_env.h"
#include "fakes/command_harness.h"
#include "fakes/eventually.h"
#include "fakes/test_server.h"
#include "stt/archive.h"
#include "stt/model_download.h"
#include "stt/sherpa.h"
#include "support/log.h"
#include "support/settings.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace fs = std::filesystem;
using namespace tessaran;
using namespace tessaran::testing;
using nlohmann::json;

namespace {

// One member of a test archive. A non-empty `symlink` makes tar_bz2() ignore `content`.
struct Entry {
  std::string path;
  std::string content;
  std::string symlink;  // a link to this target instead of a file
};

// Builds a bzip2-compressed tar in memory. Paths are written exactly as given, including `..` and
// absolute ones, so the tests can hand the unpacker entries that point outside its folder.
std::string tar_bz2(const std::vector<Entry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive passes compressed blocks to this callback, which appends them to `out`. Returning
  // `n` reports the whole block as taken; a smaller count would mean a partial write.
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return la_ssize_t(n);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    if (!e.symlink.empty()) {
      // A link is complete with its header: the target is stored there, so no size is set and no
      // data follows.
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.symlink.c_str());
      archive_entry_set_perm(en, 0777);
      archive_write_header(a, en);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, 0644);
      // The size has to be known before the header is written, because tar stores it ahead of the
      // data and the reader relies on it to find the next entry.
      archive_entry_set_size(en, la_int64_t(e.content.size()));
      archive_write_header(a, en);
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(en);
  }
  // Closing flushes the last compressed block and the end of the archive through the callback, so
  // `out` is incomplete until this has run.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

const std::string kModel = stt::kSpeechModelName;
const std::string kTranslationDir = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";

// The four files a ready model needs, plus a README that is not required. Without the joiner the
// archive still unpacks cleanly but the model is incomplete.
std::vector<Entry> model_entries(bool with_joiner = true) {
  std::vector<Entry> e = {{kModel + "/" + stt::kEncoderFile, "enc", {}},
                          {kModel + "/" + stt::kDecoderFile, "dec", {}},
                          {kModel + "/README.md", "extra", {}},
                          {kModel + "/" + stt::kTokensFile, "tok", {}}};
  // Incompressible, so that the archive crosses a MiB boundary.
  std::string joiner(1'500'000, '\0');
  // The fixed seed gives the same bytes on every run. At 1,500,000 random bytes the archive stays
  // above 1 MiB (1,048,576) and below 2 MiB, so a transfer crosses exactly one reporting boundary.
  std::mt19937 rng(7);
  for (char& c : joiner) c = char(rng());
  if (with_joiner) e.push_back({kModel + "/" + stt::kJoinerFile, joiner, {}});
  return e;
}

// A file's bytes; empty when it cannot be read.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With no Content-Length the body ends where the connection closes, so the client cannot know the
// total in advance.
std::string reply_no_length(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
}

// Gives each case a data folder of its own and a loopback server whose answer the test sets
// through `body`, `hold` and `on_request`. Those are read at every request, so a test can change
// the answer between two calls. Commands run through call(), and the progress they emit is
// collected by `app`.
class Downloads : public ::testing::Test {
 protected:
  fs::path data = fresh_dir("xdg");
  fs::path models = data / "Tessaran" / "models";
  std::shared_ptr<AppState> state = AppState::create_with(BackendConfig{}, AudioCache{});
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::string body;                       // what the server answers
  std::chrono::milliseconds hold{0};      // then keeps the connection open this long
  std::function<void(const RawRequest&)> on_request;
  std::mutex answer_mutex;  // held by the server while it reads the three above
  // Declared after the members its handler reads, so they exist before the first request can come
  // in and are destroyed after the server.
  TestServer server{[this](const RawRequest& r) {
    std::lock_guard lock(answer_mutex);
    if (on_request) on_request(r);
    return tessaran::testing::Reply{body, hold};
  }};

  void SetUp() override {
    // Both settings are needed for isolation: the variable moves the models folder under `data`,
    // and the replaced addresses keep downloads on the loopback server.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    settings::replace(json{{"speech_model_url", server.origin() + "/speech.tar.bz2"},
                           {"translation_model_base_url", server.origin() + "/hub/resolve/main"}});
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(data, ec);
  }
  // Runs a command by name with its arguments as JSON text. The body of a successful call is JSON,
  // so a returned path has to be parsed out of its quotes, while a failure's body is the plain
  // error text.
  CallResult call(const std::string& name, const json& args = json::object()) {
    return call_command(table_of<register_model_commands, register_translation_model_commands>(), name, args.dump(), state, app);
  }
  // Payloads of one event name in the order they were emitted; the tests rely on that order when
  // they index from the end.
  std::vector<json> events(const char* name = "model-download-progress") {
    std::vector<json> out;
    for (auto& e : app->events_named(name)) out.push_back(e.payload);
    return out;
  }
};

}  // namespace

TEST(ProgressRule, Table) {
  // 3,000,000 bytes in 16 KiB chunks with a declared length: after the chunks
  // that cross 1 MiB and 2 MiB, and after the last one.
  std::vector<uint64_t> due;
  // 1 MiB is exactly 64 chunks of 16,384 and 2 MiB exactly 128. After 183 chunks the total is
  // 2,998,272, so the last chunk is only 1,728 bytes and is due because it reaches the declared
  // length, not because it crosses a boundary.
  for (uint64_t total = 0; total < 3'000'000;) {
    uint64_t len = std::min<uint64_t>(16'384, 3'000'000 - total);
    total += len;
    if (stt::progress_due(total, len, 3'000'000, 1'048'576)) due.push_back(total);
  }
  EXPECT_EQ(due, (std::vector<uint64_t>{1'048'576, 2'097'152, 3'000'000}));
  // Without a declared length only a crossing counts: going from 0 to 1,500,000 passes 1,048,576,
  // while 1,000 bytes pass nothing. The last line has 1,000 bytes complete a declared 1,000, which
  // is due although the step is 524,288.
  EXPECT_TRUE(stt::progress_due(1'500'000, 1'500'000, std::nullopt, 1'048'576));  // one big chunk
  EXPECT_FALSE(stt::progress_due(1'000, 1'000, std::nullopt, 1'048'576));
  EXPECT_TRUE(stt::progress_due(1'000, 1'000, 1'000, 524'288));
}

TEST(DownloadClient, HttpsOnlyBesideLoopback) {
  std::string error;
  EXPECT_TRUE(stt::build_download_client("https://models.example/x", &error));
  // Plain http is accepted for the loopback address, which is what lets the fixture's server be
  // used at all.
  EXPECT_TRUE(stt::build_download_client("http://127.0.0.1:9/x", &error));
  EXPECT_FALSE(stt::build_download_client("http://models.example/x", &error));
  EXPECT_EQ(error, "only https URLs are accepted");
  auto r = *stt::build_download_client("https://models.example/x", &error);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "User-Agent");
  EXPECT_EQ(r.headers[0].value, "TessaranDesktop/1.0");
  EXPECT_EQ(r.max_redirects, 10);
}

TEST_F(Downloads, SpeechModelDownloadsUnpacksAndReports) {
  body = http_reply(200, tar_bz2(model_entries()), "", "OK");
  auto before = json::parse(call("check_model_status").body);
  EXPECT_EQ(before["isReady"], false);
  EXPECT_EQ(before["missingFiles"].size(), 4u);

  auto r = call("download_model");
  ASSERT_TRUE(r.ok) << r.body;
  // The reply is a JSON string, so it is parsed before it is compared with the path.
  EXPECT_EQ(json::parse(r.body), (models / kModel).string());
  EXPECT_TRUE(fs::exists(models / kModel / "README.md"));
  EXPECT_FALSE(fs::exists(models / stt::kArchiveName));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "TessaranDesktop/1.0");

  auto ev = events();
  ASSERT_GE(ev.size(), 4u);
  // The archive's compressed size is not known here, so it is taken from the final event and the
  // earlier ones are checked against it. How many progress events lie between depends on the
  // chunks that arrive, hence a lower bound and indexes counted from the end.
  uint64_t size = ev.back()["bytesDownloaded"];
  EXPECT_EQ(ev.front(), json::parse(R"({"fileName":"model-download.tar.bz2","fileIndex":0,"totalFiles":2,)"
                                    R"("bytesDownloaded":0,"totalBytes":null,"percent":0.0})"));
  EXPECT_EQ(ev[ev.size() - 3]["percent"], 100.0);
  EXPECT_EQ(ev[ev.size() - 3]["bytesDownloaded"], size);
  EXPECT_EQ(ev[ev.size() - 2], json::parse(R"({"fileName":"展開中...","fileIndex":1,"totalFiles":2,)"
                                           R"("bytesDownloaded":0,"totalBytes":null,"percent":50.0})"));
  EXPECT_EQ(ev.back()["fileName"], "完了");
  EXPECT_EQ(ev.back()["totalBytes"], size);
  EXPECT_EQ(ev.back()["percent"], 100.0);

  // Compared as text through ordered_json, so the order of the keys is part of what is checked.
  EXPECT_EQ(call("check_model_status").body,
            nlohmann::ordered_json({{"isReady", true},
                                    {"modelDir", (models / kModel).string()},
                                    {"missingFiles", json::array()}})
                .dump());
  // Present files: the path at once, no request, no event.
  app->clear();
  EXPECT_TRUE(call("download_model").ok);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(events().empty());
}

TEST_F(Downloads, NoDeclaredLengthGivesNullTotals) {
  body = reply_no_length(tar_bz2(model_entries()));
  ASSERT_TRUE(call("download_model").ok);
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);  // the first, the 1 MiB crossing, unpacking, done
  // Covers the events between the first and the unpacking one. The end of the transfer brings no
  // event of its own, since without a declared length no chunk is known to be the last.
  for (size_t i = 1; i + 2 < ev.size(); ++i) {
    EXPECT_TRUE(ev[i]["totalBytes"].is_null());
    EXPECT_EQ(ev[i]["percent"], 0.0);
  }
  EXPECT_EQ(ev[ev.size() - 2]["percent"], 50.0);
  EXPECT_TRUE(ev.back()["totalBytes"].is_null());
}

TEST_F(Downloads, FailuresOfTheTransfer) {
  body = http_reply(404, "Not here", "", "Not Found");
  EXPECT_EQ(call("download_model").body, "Download failed: HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(models / stt::kArchiveName));

  // The head promises 100,000 bytes but the connection closes after 500, so the shortfall has to
  // surface as an interruption and not as a finished file.
  body = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(500, 'x');
  auto r = call("download_model");
  EXPECT_EQ(r.body.rfind("Download interrupted: ", 0), 0u) << r.body;
  EXPECT_FALSE(fs::exists(models / kModel));

  // Plain http to a host that is not loopback is turned down while the client is being built,
  // which gives this error a different prefix from the transfer errors above.
  settings::replace(json{{"speech_model_url", "http://models.example/speech.tar.bz2"}});
  EXPECT_EQ(call("download_model").body, "Failed to create HTTP client: only https URLs are accepted");
}

// Every hop of a redirect is held to the transfer rule; relative locations are
// read against the address that sent them, ten hops at most.
TEST_F(Downloads, RedirectsFollowTheTransferRule) {
  body = "HTTP/1.1 302 Found\r\nLocation: http://models.example/speech.tar.bz2\r\nContent-Length: 0\r\n\r\n";
  // The first address passed the rule and the redirect's did not, so the refusal is reported as a
  // failed download rather than a failed client.
  EXPECT_EQ(call("download_model").body, "Download failed: only https URLs are accepted");
  EXPECT_EQ(server.requests().size(), 1u);

  body = "HTTP/1.1 302 Found\r\nLocation: again/speech.tar.bz2\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(call("download_model").body, "Download failed: too many redirects");
  // One request from the first half, then the original request and ten redirects: 1 + 1 + 10 = 12.
  // Each relative location resolves inside the folder of the previous address, so every hop adds
  // one `again` and the last target has ten.
  ASSERT_EQ(server.requests().size(), 12u);
  EXPECT_EQ(server.requests().back().target, "/again/again/again/again/again/again/again/again/again/again/speech.tar.bz2");
  EXPECT_FALSE(fs::exists(models / stt::kArchiveName));
}

TEST_F(Downloads, SecondDownloadOfTheSameModelIsRefused) {
  body = http_reply(200, tar_bz2(model_entries()), "", "OK");
  std::optional<Outcome<fs::path>> second;
  auto other = std::make_shared<FakeApp>();
  // The handler runs before the server answers, so the first download is certain to be waiting
  // when the second one starts. Both share `state->downloads`, where the refusal comes from; the
  // separate app shows that the refused one emitted nothing.
  on_request = [&](const RawRequest&) { second = stt::download_model(*other, *state->downloads); };  // while the first is in flight
  ASSERT_TRUE(call("download_model").ok);
  ASSERT_TRUE(second && !second->ok());
  EXPECT_EQ(second->error(), "Download already in progress");
  EXPECT_TRUE(other->events().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Downloads, IncompleteArchiveNeverLooksReady) {
  body = http_reply(200, tar_bz2(model_entries(false)), "", "OK");
  EXPECT_EQ(call("download_model").body, "Extract succeeded but joiner-epoch-99-avg-1.int8.onnx not found in " +
                                             (models / kModel).string());
  EXPECT_FALSE(fs::exists(models / stt::kArchiveName));
  // Unpacking succeeded, yet the model's folder must not appear: the required files are checked
  // before anything is left where the status command looks.
  EXPECT_FALSE(fs::exists(models / kModel));

  body = http_reply(200, "this is no archive", "", "OK");
  auto r = call("download_model");
  EXPECT_EQ(r.body.rfind("Extract failed: ", 0), 0u) << r.body;
  EXPECT_FALSE(fs::exists(models / kModel));
}

TEST_F(Downloads, MaliciousArchiveWritesNothingOutside) {
  auto entries = model_entries();
  // These five try in turn to climb out from the top, climb out from inside the model's folder,
  // plant a link to a folder outside, write through that link, and use an absolute path. The model
  // itself is complete, so the download must still succeed.
  entries.push_back({"../evil.txt", "x", {}});
  entries.push_back({kModel + "/../../escape.txt", "x", {}});
  entries.push_back({kModel + "/link", "", (data / "outside").string()});
  entries.push_back({kModel + "/link/inner.txt", "x", {}});
  entries.push_back({"/abs.txt", "x", {}});
  body = http_reply(200, tar_bz2(entries), "", "OK");
  ASSERT_TRUE(call("download_model").ok);
  std::vector<std::string> outside;
  for (auto& e : fs::recursive_directory_iterator(data)) {
    // A relative path that starts with `..` lies outside the models folder. The models folder's
    // own parent is one of those and is expected, so it is left out.
    auto rel = fs::relative(e.path(), models);
    if (rel.string().rfind("..", 0) == 0 && e.path() != data / "Tessaran" && e.path() != models)
      outside.push_back(e.path().string());
  }
  // The streamed message is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(outside.empty()) << outside.front();
  EXPECT_FALSE(fs::is_symlink(models / kModel / "link"));
  EXPECT_FALSE(fs::exists(data / "outside"));
}

// Entries beside the model's own folder never touch the models folder: another
// model's folder named in the archive stays as it was.
TEST_F(Downloads, ArchiveReplacesOnlyTheModelFolder) {
  const std::string translation = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
  write_file(models / translation / "model.int8.onnx", "installed model");
  write_file(models / translation / "tokens.txt", "installed tokens");
  write_file(models / "notes.txt", "the user's");
  // The archive has no such file, so its absence afterwards shows that the folder was replaced as
  // a whole and not merged.
  write_file(models / kModel / "stale.onnx", "from an earlier install");
  auto entries = model_entries();
  entries.push_back({translation + "/tokens.txt", "from the archive", {}});
  entries.push_back({"notes.txt", "from the archive", {}});
  entries.push_back({"/abs.txt", "x", {}});  // a root prefix is dropped: top-level "abs.txt"
  body = http_reply(200, tar_bz2(entries), "", "OK");
  log::testing::Capture cap;
  auto r = call("download_model");
  ASSERT_TRUE(r.ok) << r.body;

  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(models / translation / "model.int8.onnx"), "installed model");
  EXPECT_EQ(read(models / translation / "tokens.txt"), "installed tokens");
  EXPECT_EQ(read(models / "notes.txt"), "the user's");
  EXPECT_FALSE(fs::exists(models / "abs.txt"));
  EXPECT_FALSE(fs::exists(models / kModel / "stale.onnx"));  // the model folder itself is replaced
  EXPECT_EQ(read(models / kModel / stt::kTokensFile), "tok");
  for (const std::string& name : {translation, std::string("notes.txt"), std::string("abs.txt")})
    EXPECT_TRUE(cap.contains("Skipped archive entry outside the model folder: " + name, stt::kModelCommandsTarget))
        << name;
  std::vector<std::string> left;
  // The full listing also shows that neither the archive nor a staging folder is left behind.
  // Directory order is unspecified, so the names are sorted before the comparison.
  for (auto& e : fs::directory_iterator(models)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", translation, kModel}));
}

// A models folder whose path is not UTF-8: the replies carry the path with
// replacement characters, the same text as the status commands.
TEST_F(Downloads, ModelFolderPathThatIsNotUtf8) {
  // The byte 0xE9 opens a multi-byte sequence in UTF-8, and the `/` after it cannot continue one,
  // so the path is valid on disk but not as text.
  fs::path odd = data / "caf\xe9";
  setenv("XDG_DATA_HOME", odd.c_str(), 1);
  fs::path dir = odd / "Tessaran" / "models";
  for (const char* f : {stt::kEncoderFile, stt::kDecoderFile, stt::kJoinerFile, stt::kTokensFile})
    write_file(dir / kModel / f, "x");
  const std::string translation = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
  for (const char* f : {"model.int8.onnx", "tokens.txt"}) write_file(dir / translation / f, "x");

  auto status = json::parse(call("check_model_status").body);
  auto catalog = json::parse(call("check_all_translation_models").body);
  // EF BF BD is the UTF-8 form of the replacement character U+FFFD: one bad byte becomes one
  // replacement.
  const std::string expected = (data / "caf\xef\xbf\xbd" / "Tessaran" / "models").string();
  EXPECT_EQ(status["modelDir"], expected + "/" + kModel);
  EXPECT_EQ(catalog[0]["modelDir"], expected + "/" + translation);
  struct Case {
    const char* command;
    json args;
    json model_dir;
  } cases[] = {{"download_model", json::object(), status["modelDir"]},
               {"download_translation_model", {{"language", "multilingual"}}, catalog[0]["modelDir"]}};
  // The files written above count as installed, so both downloads return their path at once and
  // the server sees no request.
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r.ok) << c.command << ": " << r.body;
    EXPECT_EQ(json::parse(r.body), c.model_dir) << c.command;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Downloads, UnpackedSizeIsCapped) {
  fs::create_directories(models);
  std::string archive = tar_bz2(model_entries());
  {
    // The stream is a temporary that is destroyed at the end of the statement, so the archive is
    // flushed and closed before it is read back.
    std::ofstream(models / "a.tar.bz2", std::ios::binary) << archive;
  }
  // The joiner alone unpacks to 1,500,000 bytes, over the limit of 1,000,000. The function returns
  // an error text, so a value here means failure.
  auto r = stt::extract_archive(models / "a.tar.bz2", models / "staging", 1'000'000);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Extract failed: unpacked size exceeds 1000000 bytes");
}

TEST_F(Downloads, TranslationSkipsPresentFilesAndReportsTheWhole) {
  fs::path dir = models / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
  write_file(dir / "tokens.txt", "tok");
  // 1,200,000 bytes cross 524,288 and 1,048,576 and then end, which gives three progress events
  // for this file.
  const std::string model(1'200'000, 'm');
  body = http_reply(200, model, "", "OK");
  log::testing::Capture cap;
  auto r = call("download_translation_model", {{"language", "multilingual"}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(json::parse(r.body), dir.string());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/hub/resolve/main/model.int8.onnx");
  auto ev = events("translation-model-download-progress");
  ASSERT_GE(ev.size(), 4u);  // 512 KiB, 1 MiB, the last chunk; the skip; the final
  for (size_t i = 0; i + 2 < ev.size(); ++i) {
    EXPECT_EQ(ev[i]["fileName"], "model.int8.onnx");
    EXPECT_EQ(ev[i]["language"], "multilingual");
    EXPECT_EQ(ev[i]["totalBytes"], model.size());
  }
  // The percentage is of the whole download: the first of two files being complete makes 50, and
  // the skipped tokens.txt brings it to 100.
  EXPECT_EQ(ev[ev.size() - 3]["percent"], 50.0);
  EXPECT_EQ(ev[ev.size() - 2], json::parse(R"({"language":"multilingual","fileName":"tokens.txt","fileIndex":1,)"
                                           R"("totalFiles":2,"bytesDownloaded":0,"totalBytes":null,"percent":100.0})"));
  EXPECT_EQ(ev.back(), json::parse(R"({"language":"multilingual","fileName":"完了","fileIndex":1,"totalFiles":2,)"
                                   R"("bytesDownloaded":0,"totalBytes":null,"percent":100.0})"));
  EXPECT_EQ(fs::file_size(dir / "model.int8.onnx"), model.size());
  EXPECT_TRUE(cap.contains("Downloaded: model.int8.onnx (1200000 bytes)", stt::kTranslationModelCommandsTarget));

  auto list = json::parse(call("check_all_translation_models").body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["isReady"], true);
  // Three bytes for the existing "tok" on top of the downloaded file. The approximate size below
  // stays at 234 although far less is installed, so it does not follow the disk.
  EXPECT_EQ(list[0]["installedBytes"], model.size() + 3);
  EXPECT_EQ(list[0]["approxSizeMB"], 234);
}

TEST_F(Downloads, TranslationCancelAndInterruption) {
  fs::path dir = models / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
  // A cancellation from before the download is forgotten by it.
  EXPECT_EQ(call("cancel_translation_download").body, "true");
  body = http_reply(200, "tok", "", "OK");
  // The cancellation arrives while the request for the model file is being handled, so the running
  // download has to notice it instead of finishing.
  on_request = [this](const RawRequest& r) {
    if (r.target.find("model.int8.onnx") != std::string::npos) state->downloads->cancel(stt::kTranslationDownloads);
  };
  EXPECT_EQ(call("download_translation_model", {{"language", "multilingual"}}).body, "Download cancelled");
  EXPECT_FALSE(fs::exists(dir / "model.int8.onnx.downloading"));

  {
    // The cancelled download's last request may still be answered.
    std::lock_guard lock(answer_mutex);
    // The handler has to go as well, or it would cancel the next download too. Both are changed
    // under one lock, so a late request cannot see the new body with the old handler.
    on_request = nullptr;
    body = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(700, 'x');
  }
  auto r = call("download_translation_model", {{"language", "multilingual"}});
  EXPECT_EQ(r.body.rfind("Download interrupted for model.int8.onnx: ", 0), 0u) << r.body;
  auto list = json::parse(call("check_all_translation_models").body);
  EXPECT_EQ(list[0]["isReady"], false);
  // An interrupted transfer keeps the 700 bytes it received, unlike a cancelled one, and they
  // count as installed although both files are still reported missing.
  EXPECT_EQ(list[0]["installedBytes"], 700);
  EXPECT_EQ(list[0]["missingFiles"], json::parse(R"(["model.int8.onnx","tokens.txt"])"));
}

// A second download asked for while one runs is refused and leaves the first's
// cancellation standing.
TEST_F(Downloads, SecondTranslationDownloadKeepsTheFirstsCancellation) {
  body = http_reply(200, std::string(200'000, 'm'), "", "OK");
  std::optional<Outcome<fs::path>> second;
  auto other = std::make_shared<FakeApp>();
  bool asked = false;
  on_request = [&](const RawRequest&) {
    // exchange() returns the previous value, so only the first request goes on to cancel and to
    // ask for the second download.
    if (std::exchange(asked, true)) return;
    // The order is the point: starting a download forgets an earlier cancellation, so the second
    // one must be refused before it gets that far. Otherwise the first would run to its end.
    state->downloads->cancel(stt::kTranslationDownloads);
    second = stt::download_translation_model(*other, *state->downloads, "multilingual");
  };
  EXPECT_EQ(call("download_translation_model", {{"language", "multilingual"}}).body, "Download cancelled");
  // The first download may end on the cancellation before the handler has the second's answer.
  std::lock_guard lock(answer_mutex);
  ASSERT_TRUE(second && !second->ok());
  EXPECT_EQ(second->error(), "Download already in progress");
  EXPECT_EQ(server.requests().size(), 1u);
}

// A cancellation reaches a transfer that has stopped sending.
TEST_F(Downloads, TranslationCancelWhileNoBytesArrive) {
  body = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(10, 'x');
  // The head declares 100,000 bytes, ten are sent and the connection stays open, so without the
  // cancellation the client would sit waiting for data.
  hold = std::chrono::seconds(20);
  std::thread canceller;
  on_request = [&](const RawRequest&) {
    // The waiting needs a thread of its own: the server answers only after the handler returns,
    // and the file being waited for appears only after the answer's head.
    canceller = std::thread([this] {
      // Once the answer's head created the file, no byte follows the first ten.
      eventually([&] { return fs::exists(models / kTranslationDir / "model.int8.onnx.downloading"); });
      state->downloads->cancel(stt::kTranslationDownloads);
    });
  };
  EXPECT_EQ(call("download_translation_model", {{"language", "multilingual"}}).body, "Download cancelled");
  // The lambda uses the fixture, and destroying a thread that is still joinable would end the
  // process.
  canceller.join();
}

TEST_F(Downloads, TranslationCatalogEdges) {
  state->downloads->cancel(stt::kTranslationDownloads);
  // The name is matched with its case. A refused name starts no download, so the cancellation made
  // just before must still stand afterwards.
  EXPECT_EQ(call("download_translation_model", {{"language", "Multilingual"}}).body,
            "Unknown translation language: Multilingual");
  EXPECT_TRUE(state->downloads->cancel_requested(stt::kTranslationDownloads));
  auto list = json::parse(call("check_all_translation_models").body);
  EXPECT_TRUE(list[0]["installedBytes"].is_null());
  fs::create_directories(models / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17");
  list = json::parse(call("check_all_translation_models").body);
  // An empty folder counts the same as no folder: null, not 0.
  EXPECT_TRUE(list[0]["installedBytes"].is_null());
  EXPECT_EQ(call("check_all_translation_models").body.find("\"missingFiles\":[\"model.int8.onnx\",\"tokens.txt\"]") !=
                std::string::npos,
            true);
  log::testing::Capture cap;
  EXPECT_EQ(call("delete_translation_model", {{"language", "multilingual"}}).body, "true");
  // Deleting a model that is no longer there also answers true, but the single log record shows
  // that only the first call removed something.
  EXPECT_EQ(call("delete_translation_model", {{"language", "multilingual"}}).body, "true");
  EXPECT_EQ(cap.find("deleted").size(), 1u);
}

// The swap of the installed model with the unpacked one, with renames that fail
// on demand: whatever fails, the installed model's files stay on disk until the
// new ones are in place (the caller then removes the staging folder).
TEST_F(Downloads, ModelSwapKeepsTheInstalledModelUntilTheNewOneIsInPlace) {
  struct Case {
    const char* name;
    // Renames are counted in the order the swap makes them: 1 moves the installed model aside, 2
    // moves the new one in, and 3 moves the installed one back after 2 has failed.
    std::set<int> failing;   // which renames fail, counting from 1
    const char* installed;   // the tokens at the model's place afterwards ("" none)
  } cases[] = {
      {"nothing fails", {}, "new"},
      {"moving the installed one aside fails", {1}, "old"},
      {"moving the new one in fails", {2}, "old"},
      {"moving the new one in and the installed one back fail", {2, 3}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path staging = models / ".unpack-test";
    fs::remove_all(models);
    write_file(models / kModel / stt::kTokensFile, "old");
    write_file(staging / kModel / stt::kTokensFile, "new");
    int calls = 0;
    auto rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
      // The counter goes up before the lookup, so the first call is number 1. A failing call sets
      // the error without touching the disk, as a real failed rename would leave it.
      if (c.failing.count(++calls)) ec = std::make_error_code(std::errc::io_error);
      else fs::rename(from, to, ec);
    };
    auto error = stt::install_staged(staging, models, kModel, stt::kModelCommandsTarget, rename);
    // Stands in for the caller's cleanup. It runs before the checks, so an old model parked inside
    // the staging folder would be lost here and found missing below.
    fs::remove_all(staging);
    // An error is expected even where the old model was put back, because the new one was not
    // installed.
    EXPECT_EQ(error.has_value(), !c.failing.empty());
    EXPECT_EQ(read_file(models / kModel / stt::kTokensFile), c.installed);
    // The installed model is somewhere under the models folder, named by the error when moved.
    std::vector<std::string> old_copies;
    for (auto& e : fs::recursive_directory_iterator(models))
      if (e.path().filename() == stt::kTokensFile && read_file(e.path()) == "old")
        old_copies.push_back(e.path().string());
    if (std::string(c.installed) == "new") {
      EXPECT_TRUE(old_copies.empty());
    } else {
      // Exactly one copy of the old model must survive, either at its place or set aside.
      ASSERT_EQ(old_copies.size(), 1u);
      const std::string kept_in = fs::path(old_copies[0]).parent_path().string();
      if (*c.installed == '\0') {
        // With renames 2 and 3 both failing, nothing is at the model's place, so the error has to
        // name the folder that holds the old files.
        EXPECT_NE(error->find(kept_in), std::string::npos) << *error;
      }
    }
  }
}

// Whether the folder exists cannot be told (a loop of links on its way): the
// deletion fails instead of answering true.
TEST_F(Downloads, DeletionWhoseFolderCannotBeLookedAtFails) {
  fs::create_directories(models.parent_path());
  // The link needs this name free, so whatever has it is removed first.
  fs::remove_all(models);
  fs::create_directory_symlink("models", models);  // models -> models
  auto r = call("delete_translation_model", {{"language", "multilingual"}});
  EXPECT_FALSE(r.ok);
  // The text is taken from the same error code, so the check does not depend on the platform's
  // wording.
  EXPECT_EQ(r.body,
            "Failed to delete model: " + std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}
