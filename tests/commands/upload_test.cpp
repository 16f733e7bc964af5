#include "commands/exchange_fixture.h"
#include "commands/upload_commands.h"
#include "support/base64.h"
#include "support/log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace tessaran {
namespace {

using nlohmann::json;

// SHA-256 of the five bytes "hello", the default content in these tests, as lowercase hex.
constexpr const char* kHelloSha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

class Uploads : public testing::ExchangeTest {
 protected:
  // Runs one job to its end; the waits it asked for.
  std::vector<int> run_job(const std::string& session, const std::string& bytes = "hello") {
    // The cached copy is named after the session, the name that discarding the session later
    // removes.
    write_file(cache_dir / (session + ".wav"), bytes);
    std::vector<int> waits;
    UploadJob job{session, (cache_dir / (session + ".wav")).string(), service_->origin(), state};
    // The callback notes the seconds and returns at once. The job runs inside this call, so the
    // references to the local list stay valid.
    upload_cached_session(job, *app, [&](std::chrono::seconds s) { waits.push_back(int(s.count())); });
    return waits;
  }
  json sign() { return service_->post("/__control/exchange/sign"); }
};

TEST_F(Uploads, PrepareUploadCommitWithExactBodies) {
  log::testing::Capture logs;
  // The blank in the session name is deliberate: it must be percent-encoded in the request path
  // but stay plain in events and logs. No waits means that the first attempt succeeded.
  EXPECT_TRUE(run_job("s 1").empty());
  auto done = app->events_named("audio-upload-complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload, json({{"sessionId", "s 1"}}));
  auto prepare = requests_to("/audio:prepareUpload").at(0);
  EXPECT_EQ(prepare["path"], "/sessions/s%201/audio:prepareUpload");
  // The body is compared as text, so field names, key order and number format are fixed along with
  // the values.
  EXPECT_EQ(prepare["body"], R"({"codec":"pcm_s16le","contentType":"audio/wav","fileSize":5,"sampleRate":16000})");
  EXPECT_EQ(headers_of(prepare)["authorization"], std::string("Bearer ") + kToken);
  auto h = headers_of(last_put());
  EXPECT_EQ(h["content-length"], "5");
  EXPECT_EQ(h["content-type"], "audio/wav");
  // The signed URL carries its own permission, so the bearer token sent to the API must not go
  // along to the storage address.
  EXPECT_EQ(h.count("authorization"), 0u);
  EXPECT_EQ(h.count("x-upload-session"), 1u);
  auto commit = requests_to("/audio:commit").at(0);
  // The path is read back from the commit itself, so the comparison below pins down the text
  // around it and not its value. The hash appears twice in that text, at the top level and in the
  // metadata.
  auto storage_path = json::parse(commit["body"].get<std::string>())["storagePath"].get<std::string>();
  EXPECT_EQ(commit["body"],
            std::string(R"({"contentType":"audio/wav","expectedPayloadSha256":")") + kHelloSha +
                R"(","expectedSizeBytes":5,"metadata":{"channels":1,"codec":"pcm_s16le","container":"wav","payloadSha256":")" +
                kHelloSha + R"(","sampleRate":16000,"sizeBytes":5,"variant":"linear16"},"sizeBytes":5,"storagePath":")" +
                storage_path + R"("})");
  EXPECT_TRUE(logs.contains("[AudioUpload] Attempt 1/3 for session s 1", kCacheTarget));
  EXPECT_TRUE(logs.contains("[AudioUpload] Binary uploaded (5 bytes)", kCacheTarget));
  EXPECT_TRUE(logs.contains("[AudioUpload] Success for session s 1", kCacheTarget));
  // Neither the signature in the upload URL nor the bearer token may reach the log, under
  // whichever target.
  EXPECT_FALSE(logs.contains("sig="));
  EXPECT_FALSE(logs.contains(kToken));
}

TEST_F(Uploads, RetriesAfterTwoAndEightSecondsThenSucceed) {
  // Each list is used up one answer per request. Attempt 1 gets 503 from prepare; attempt 2 passes
  // prepare and the PUT, then gets 500 from commit; attempt 3 passes throughout. That gives three
  // prepares, two PUTs and two commits.
  service_->script_exchange({{"answers",
                              {{"/sessions/s2/audio:commit",
                                json::array({{{"status", 500}, {"body", "commit down"}}, {{"pass", true}}})},
                               {"/sessions/s2/audio:prepareUpload",
                                json::array({{{"status", 503}, {"body", "busy"}}, {{"pass", true}}})}}}});
  log::testing::Capture logs;
  // Two seconds after the first failure, eight after the second.
  EXPECT_EQ(run_job("s2"), (std::vector<int>{2, 8}));
  EXPECT_EQ(app->events_named("audio-upload-complete").size(), 1u);
  // A failure that a later attempt makes good is logged but not announced to the app.
  EXPECT_TRUE(app->events_named("audio-upload-failed").empty());
  EXPECT_TRUE(logs.contains("[AudioUpload] Attempt 1 failed for session s2: Prepare failed (503 Service Unavailable): busy"));
  EXPECT_TRUE(logs.contains("[AudioUpload] Attempt 2 failed for session s2: Commit failed (500 Internal Server Error): commit down"));
  EXPECT_TRUE(logs.contains("[AudioUpload] Retrying in 2s..."));
  EXPECT_TRUE(logs.contains("[AudioUpload] Retrying in 8s..."));
  // After the failed commit the next attempt prepared and uploaded again.
  EXPECT_EQ(requests_to("/audio:prepareUpload").size(), 3u);
  EXPECT_EQ(requests_to("/audio:commit").size(), 2u);
  EXPECT_EQ(put_requests().size(), 2u);
}

TEST_F(Uploads, SignedOutFailsEveryAttempt) {
  {
    // The inner block releases the lock before the job runs, since the job reads this same sign-in
    // state.
    auto lock = state->auth->lock();
    *lock = AuthState{};
  }
  // Being signed out is retried like other failures, so the waits are the same, but the app hears
  // of it once, after the last attempt.
  EXPECT_EQ(run_job("s3"), (std::vector<int>{2, 8}));
  auto failed = app->events_named("audio-upload-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload, json({{"sessionId", "s3"}, {"error", "Not authenticated"}}));
  // Without a cached file the command answers an error straight away instead of starting a job.
  EXPECT_EQ(call("start_background_upload", {{"sessionId", "nothing-cached"}}).body, "No cached audio for this session");
}

// "保存せず削除": the session's upload stops between attempts, and only its own
// recording files and cached copy go.
TEST_F(Uploads, DiscardingARecordingStopsItsUploadAndRemovesOnlyItsFiles) {
  const char* old_home = std::getenv("HOME");
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned. The destructor puts it back even when an ASSERT leaves the test early, and unsets
  // HOME if it was not set before.
  struct RestoreHome {
    std::optional<std::string> home;
    ~RestoreHome() { home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME"); }
  } restore{old_home ? std::optional<std::string>(old_home) : std::nullopt};
  setenv("HOME", (root / "home").c_str(), 1);
  const auto recordings = root / "home" / "Tessaran" / "recordings";
  std::filesystem::create_directories(recordings);
  // The first three names belong to session d1. The other four are near misses: a longer id, an
  // extra suffix, no track name, and a prefix in front.
  for (const char* name : {"d1_mic.wav", "d1_sys.wav", "d1_mix.wav", "d10_mic.wav", "d1_mic.wav.bak", "d1.wav", "x_d1_mix.wav"})
    write_file(recordings / name, "RIFF");
  const auto discard = [&](const std::string& id) {
    return call_command(testing::table_of<register_audio_commands, register_cache_commands>(), "discard_recording",
                        json{{"sessionId", id}}.dump(), state, app);
  };

  // Prepare answers 503, so the first attempt fails and the job asks for a wait, which is where
  // the discard happens.
  service_->script_exchange({{"answers", {{"/sessions/d1/audio:prepareUpload", {{"status", 503}, {"body", "busy"}}}}}});
  log::testing::Capture logs;
  write_file(cache_dir / "d1.wav", "hello");
  UploadJob job{"d1", (cache_dir / "d1.wav").string(), service_->origin(), state};
  std::vector<int> waits;
  // The callback stands in for the pause between attempts, so the discard falls exactly there
  // without threads or timing.
  upload_cached_session(job, *app, [&](std::chrono::seconds s) {
    waits.push_back(int(s.count()));
    auto removed = discard("d1");
    ASSERT_TRUE(removed.ok) << removed.body;
    // The count covers the recording files, not the cached copy. Evicting that copy afterwards
    // answers false because it is already gone.
    EXPECT_EQ(removed.body, "3");
    // The cached copy went with it.
    EXPECT_EQ(call("evict_cached_audio", {{"sessionId", "d1"}}).body, "false");
  });
  // After the first wait the job notices the discard and stops: no second prepare and no wait of
  // eight seconds.
  EXPECT_EQ(waits, std::vector<int>{2});
  EXPECT_EQ(requests_to("/audio:prepareUpload").size(), 1u);
  EXPECT_TRUE(put_requests().empty());
  // A cancelled upload is neither a failure nor a success, so the app gets no event and the log
  // line is the trace it leaves.
  EXPECT_TRUE(app->events_named("audio-upload-failed").empty());
  EXPECT_TRUE(app->events_named("audio-upload-complete").empty());
  EXPECT_TRUE(logs.contains("[AudioUpload] Cancelled for session d1: its recording was discarded", kCacheTarget));

  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(recordings)) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing. In byte order the
  // dot comes before 0 and 0 before the underscore, which puts d1.wav ahead of d10_mic.wav.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"d1.wav", "d10_mic.wav", "d1_mic.wav.bak", "x_d1_mix.wav"}));
  EXPECT_FALSE(std::filesystem::exists(cache_dir / "d1.wav"));
  EXPECT_EQ(discard("d1").body, "0");  // nothing left: not an error

  // Nothing of a discarded recording is uploaded afterwards, whatever is found in the cache.
  write_file(cache_dir / "d1.wav", "hello");
  // The earlier prepare request has to be dropped from the record, or the emptiness check below
  // would still find it.
  service_->reset();
  run_job("d1");
  EXPECT_TRUE(requests_to("/audio:prepareUpload").empty());
  EXPECT_TRUE(app->events_named("audio-upload-complete").empty());

  // The id becomes part of file names, so separators, parent folders, a colon and an empty id are
  // refused before a file is looked for.
  for (const char* bad : {"../d1", "", "a/b", "..", "c:d"}) EXPECT_FALSE(discard(bad).ok) << bad;
  {
    // The lock is taken in its own block so that it is free again when the command reads the
    // recording status.
    auto status = state->recording_status->lock();
    status->is_recording = true;
    status->session_id = "d10";
  }
  EXPECT_EQ(discard("d10").body, "This session is still being recorded");
  // The refusal has to come before the deletion: the file of the running session is still there.
  EXPECT_TRUE(std::filesystem::exists(recordings / "d10_mic.wav"));
}

TEST_F(Uploads, HeaderRulesOfThePreparedPut) {
  auto signed_url = sign();
  // The prepared content type is spelled in mixed case on purpose: it must replace the default
  // audio/wav, not be sent beside it.
  service_->script_exchange({{"answers",
                              {{"/sessions/h1/audio:prepareUpload",
                                {{"body", {{"uploadUrl", signed_url["url"]}, {"storagePath", signed_url["key"]},
                                           {"headers", {{"content-TYPE", "audio/x-wav"}, {"X-Goog-Meta-A", "1"}}}}}}}}}});
  run_job("h1");
  ASSERT_EQ(app->events_named("audio-upload-complete").size(), 1u);
  auto h = headers_of(last_put());
  EXPECT_EQ(h["content-type"], "audio/x-wav");
  EXPECT_EQ(h["x-goog-meta-a"], "1");

  // No headers and no storagePath: Content-Type audio/wav, and a null storagePath.
  auto bare = sign();
  // Prepare answers a bare uploadUrl here, so the commit has no storage path to name and gets a
  // scripted 200 of its own.
  service_->script_exchange({{"answers",
                              {{"/sessions/h2/audio:prepareUpload", {{"body", {{"uploadUrl", bare["url"]}}}}},
                               {"/sessions/h2/audio:commit", {{"status", 200}, {"body", "{}"}}}}}});
  run_job("h2");
  // The PUT of h1 is in the record too, so the one for h2 is found by its signed query, the part
  // of the URL after the question mark.
  json put2;
  for (auto& r : put_requests())
    if (r["query"].get<std::string>().find(bare["url"].get<std::string>().substr(
            bare["url"].get<std::string>().find("?") + 1)) != std::string::npos)
      put2 = r;
  EXPECT_EQ(headers_of(put2)["content-type"], "audio/wav");
  auto commit = requests_to("/sessions/h2/audio:commit").at(0);
  EXPECT_TRUE(json::parse(commit["body"].get<std::string>())["storagePath"].is_null());
}

TEST_F(Uploads, UnsafePreparedHeadersAndUrlsAreRefused) {
  auto signed_url = sign();
  struct Case {
    json prepared;
    std::string error_start;
  };
  // The first three answers parse but are refused when the PUT is built, for a line break in a
  // header value or for the address. The last two do not fit the expected shape, a number as
  // header value and no uploadUrl, and fail one step earlier.
  const std::vector<Case> cases = {
      {{{"uploadUrl", signed_url["url"]}, {"headers", {{"x-a", "1\r\nInjected: y"}}}}, "Upload failed: "},
      {{{"uploadUrl", "http://example.com/upload"}}, "Upload failed: only https"},
      {{{"uploadUrl", "file:///etc/passwd"}}, "Upload failed: only https"},
      {{{"uploadUrl", signed_url["url"]}, {"headers", {{"x-a", 1}}}}, "Failed to parse prepare response: "},
      {{{"storagePath", "p"}}, "Failed to parse prepare response: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A separate id per case keeps the scripted path, and the upload's own history, apart from the
    // other cases.
    std::string id = "u" + std::to_string(n++);
    service_->script_exchange({{"answers", {{"/sessions/" + id + "/audio:prepareUpload", {{"body", c.prepared}}}}}});
    run_job(id);
    // Events pile up over the loop, so the newest one belongs to this case.
    auto failed = app->events_named("audio-upload-failed");
    ASSERT_FALSE(failed.empty());
    // Finding the text at position 0 means that the error starts with it; what follows the prefix
    // is left open.
    EXPECT_EQ(failed.back().payload["error"].get<std::string>().rfind(c.error_start, 0), 0u)
        << failed.back().payload.dump();
  }
  // None of the cases may get as far as sending bytes.
  EXPECT_EQ(put_requests(), json::array());
}

TEST_F(Uploads, BytesAndFilesToSignedUrls) {
  auto url = sign()["url"].get<std::string>();
  // The extra header wins over the contentType argument whatever its case, so this PUT is sent as
  // image/webp.
  auto r = call("upload_bytes_to_url", {{"uploadUrl", url}, {"contentType", "image/png"},
                                        {"dataBase64", "aGVsbG8="}, {"extraHeaders", {{"Content-Type", "image/webp"}}}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, std::string(R"({"size":5,"sha256":")") + kHelloSha + "\"}");
  // An upload of size 0 is still sent and hashed: it is the second of the three PUTs counted
  // below.
  auto empty = call("upload_bytes_to_url", {{"uploadUrl", sign()["url"]}, {"contentType", "image/png"},
                                            {"dataBase64", ""}, {"extraHeaders", json::object()}});
  EXPECT_EQ(empty.body, R"({"size":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})");

  auto file = root / "photo.jpg";
  write_file(file, "hello");
  // Unlike the bytes command, this one keeps both content types. They arrive as two values for one
  // header and are read back joined, "image/jpeg,x/y".
  auto f = call("upload_file_to_url", {{"filePath", file.string()}, {"uploadUrl", sign()["url"]},
                                       {"contentType", "image/jpeg"}, {"extraHeaders", {{"content-type", "x/y"}}}});
  ASSERT_TRUE(f.ok) << f.body;
  std::vector<std::map<std::string, std::string>> puts;
  // Requests are kept in the order sent: index 0 is the bytes, 1 the upload of size 0, 2 the file.
  for (auto& q : put_requests()) puts.push_back(headers_of(q));
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[0]["content-type"], "image/webp");
  EXPECT_EQ(puts[0]["content-length"], "5");
  EXPECT_EQ(puts[2]["content-type"], "image/jpeg,x/y");

  // Seven characters without the closing "=" are refused: the decoder insists on padding to a
  // multiple of four.
  EXPECT_EQ(call("upload_bytes_to_url", {{"uploadUrl", url}, {"contentType", "a/b"}, {"dataBase64", "aGVsbG8"},
                                         {"extraHeaders", json::object()}})
                .body.rfind("base64 デコード失敗: ", 0),
            0u);
  // The storage service's status and body both go into the error, so a rejected signature can be
  // told from other failures.
  auto forbidden = call("upload_bytes_to_url", {{"uploadUrl", service_->origin() + "/__storage/x?sig=wrong"},
                                                {"contentType", "a/b"}, {"dataBase64", "aGVsbG8="},
                                                {"extraHeaders", json::object()}});
  EXPECT_EQ(forbidden.body, "Upload failed with status 403 Forbidden: SignatureDoesNotMatch");
  // A plain http address on an outside host and a local file are both turned down with the same
  // wording.
  for (const char* bad : {"http://example.com/x", "file:///tmp/x"}) {
    auto refused = call("upload_bytes_to_url", {{"uploadUrl", bad}, {"contentType", "a/b"}, {"dataBase64", ""},
                                                {"extraHeaders", json::object()}});
    EXPECT_EQ(refused.body.rfind("Upload failed: only https", 0), 0u) << refused.body;
  }
  // A lone line feed is enough to refuse the value, since it would start a new header line.
  auto injected = call("upload_bytes_to_url", {{"uploadUrl", url}, {"contentType", "a/b"}, {"dataBase64", ""},
                                               {"extraHeaders", {{"x-a", "1\nInjected: y"}}}});
  EXPECT_EQ(injected.body.rfind("Upload failed: ", 0), 0u);
  // Here the file is the problem and the URL is a usable one, so the error must name the path and
  // the system's reason.
  auto missing = root / "missing.jpg";
  EXPECT_EQ(call("upload_file_to_url", {{"filePath", missing.string()}, {"uploadUrl", url}, {"contentType", "a/b"},
                                        {"extraHeaders", json::object()}})
                .body,
            "Failed to read file " + missing.string() + ": No such file or directory");
  // A folder in a file's place is refused as such (it once reached the crash report).
  EXPECT_EQ(call("upload_file_to_url", {{"filePath", root.string()}, {"uploadUrl", url}, {"contentType", "a/b"},
                                        {"extraHeaders", json::object()}})
                .body,
            "Failed to read file " + root.string() + ": not a regular file");
  EXPECT_EQ(call("get_file_stat", {{"path", file.string()}}).body, R"({"size":5})");
  EXPECT_EQ(call("get_file_stat", {{"path", missing.string()}}).body,
            "Failed to stat file " + missing.string() + ": No such file or directory");
}

TEST(ExportName, Table) {
  // The last path component is kept, with slash and backslash both as separators and a drive
  // prefix cut off. Trailing slashes and "." parts are skipped, so "dir/./" gives "dir". A last
  // part of ".." is not resolved: "a/.." gives the fallback name, not "a". An empty result or a
  // control character gives the fallback too.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Weekly/notes.pdf", "notes.pdf"},
           {"a/b/c.pdf", "c.pdf"},
           {"notes.pdf/", "notes.pdf"},
           {"C:report.docx", "report.docx"},
           {"C:\\Users\\x\\slides.pptx", "slides.pptx"},
           {"dir/./", "dir"},
           {"..", "export.bin"},
           {"a/..", "export.bin"},
           {".", "export.bin"},
           {"", "export.bin"},
           {"/", "export.bin"},
           {"C:", "export.bin"},
           {"bad\nname.pdf", "export.bin"},
       })
    EXPECT_EQ(export_file_name(in), out) << in;
  // The extension is compared without regard to case, and what may be opened is a list of document
  // types, so a launcher or script is left out.
  EXPECT_TRUE(is_openable_document("a.PDF"));
  EXPECT_TRUE(is_openable_document("a.pptx"));
  EXPECT_FALSE(is_openable_document("a.desktop"));
  EXPECT_FALSE(is_openable_document("a.sh"));
}

TEST_F(Uploads, ExportsAreSavedAndOnlyDocumentsOpened) {
  auto downloads = root / "home" / "Downloads";
  std::filesystem::create_directories(downloads);
  // Both variables point into the test's folder, so the lookup of the downloads folder does not
  // depend on the user's own settings.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
  std::vector<std::string> opened;
  // Records names instead of starting a viewer. The hook is global and refers to a local list, so
  // the guard below, declared after that list, removes it before the list is destroyed.
  set_document_opener([&](const std::filesystem::path& p) { opened.push_back(p.filename().string()); });
  struct RestoreOpener {
    ~RestoreOpener() { set_document_opener(nullptr); }
  } restore_opener;

  auto r = call("download_and_open_export", {{"url", service_->origin() + "/__exports/x.pdf"}, {"filename", "a/b/Weekly.pdf"}});
  ASSERT_TRUE(r.ok) << r.body;
  auto saved = downloads / "Weekly.pdf";
  // The served text is 25 bytes long with its newline. The ordered type keeps path before size, as
  // the reply writes them.
  EXPECT_EQ(r.body, nlohmann::ordered_json({{"path", saved.string()}, {"size", 25}}).dump());
  EXPECT_EQ(json::parse(r.body)["path"], saved.string());
  EXPECT_EQ(read_file(saved), "%PDF-1.4 export of x.pdf\n");
  // The same file name again overwrites the earlier export instead of saving under a new name.
  ASSERT_TRUE(call("download_and_open_export", {{"url", service_->origin() + "/__exports/y.pdf"}, {"filename", "a/b/Weekly.pdf"}}).ok);
  EXPECT_EQ(read_file(saved), "%PDF-1.4 export of y.pdf\n");  // replaced
  // The script is saved like other exports but not opened, which is why its name is absent from
  // the list checked below.
  ASSERT_TRUE(call("download_and_open_export", {{"url", service_->origin() + "/__exports/z"}, {"filename", "run.sh"}}).ok);
  EXPECT_TRUE(std::filesystem::exists(downloads / "run.sh"));
  EXPECT_EQ(opened, (std::vector<std::string>{"Weekly.pdf", "Weekly.pdf"}));

  service_->script_exchange({{"answers", {{"/__exports/gone.pdf", {{"status", 404}, {"body", "no"}}}}}});
  // The status is checked before saving, so an error page does not end up in the downloads folder
  // under the export's name.
  EXPECT_EQ(call("download_and_open_export", {{"url", service_->origin() + "/__exports/gone.pdf"}, {"filename", "gone.pdf"}}).body,
            "ダウンロードに失敗 (status 404 Not Found)");
  EXPECT_FALSE(std::filesystem::exists(downloads / "gone.pdf"));
  // A storage link that answers with a redirect.
  service_->script_exchange(
      {{"answers", {{"/__exports/moved.pdf", {{"status", 302}, {"headers", {{"location", "/__exports/x.pdf"}}}}}}}});
  // The redirect has a relative location and is followed: the content is that of x.pdf, the name
  // the one asked for.
  auto moved = call("download_and_open_export",
                    {{"url", service_->origin() + "/__exports/moved.pdf"}, {"filename", "moved.pdf"}});
  ASSERT_TRUE(moved.ok) << moved.body;
  EXPECT_EQ(read_file(downloads / "moved.pdf"), "%PDF-1.4 export of x.pdf\n");
  for (const char* bad : {"file:///etc/passwd", "http://example.com/x.pdf"}) {
    auto refused = call("download_and_open_export", {{"url", bad}, {"filename", "x.pdf"}});
    // A refused address has a colon after the message, where a failed status has it in
    // parentheses.
    EXPECT_EQ(refused.body.rfind("ダウンロードに失敗: ", 0), 0u) << refused.body;
  }
}

}  // namespace
}  // namespace tessaran
