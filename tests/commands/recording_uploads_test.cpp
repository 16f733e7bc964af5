// A recording's way to the backend: one upload job per recording, sent only with
// the token of the account that recorded it; a discard during the upload; the
// recordings an earlier run left, finished at the backend as the stop would.
#include "audio/cache_copy.h"
#include "audio/recording_owner.h"
#include "commands/exchange_fixture.h"
#include "commands/recovered_recordings.h"
#include "commands/upload_commands.h"
#include "fakes/eventually.h"
#include "support/digest.h"
#include "support/log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace tessaran {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kAccountA = "exchange-test";  // kToken's user at the stand-in
constexpr const char* kAccountB = "account-b";
constexpr const char* kTokenB = "account-b-token";

// A WAV file of the program's layout: `seconds` of 16 kHz mono silence.
std::string wav_of(uint32_t seconds) {
  const uint32_t data = seconds * 32000;
  std::string h = "RIFF";
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(char((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [&](uint16_t v) {
    h.push_back(char(v & 0xff));
    h.push_back(char(v >> 8));
  };
  u32(36 + data);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  h += "data";
  u32(data);
  return h + std::string(data, '\0');
}

class RecordingUploads : public testing::ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    const char* old = std::getenv("HOME");
    old_home = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("HOME", (root / "home").c_str(), 1);
    std::filesystem::create_directories(root / "home");
    service_->post("/__control", {{"tokens", {{kTokenB, kAccountB}}}});
    sign_in(kAccountA, kToken);
  }
  void TearDown() override {
    if (old_home) setenv("HOME", old_home->c_str(), 1);
    else unsetenv("HOME");
    ExchangeTest::TearDown();
  }
  void sign_in(const std::string& account, const std::string& token) {
    auto lock = state->auth->lock();
    lock->user = UserInfo{account, std::nullopt, std::nullopt, std::nullopt};
    lock->id_token = token;
    lock->refresh_token = "refresh";
    lock->expires_at = BootClock::now() + std::chrono::hours(1);
  }
  void sign_out() {
    auto lock = state->auth->lock();
    *lock = AuthState{};
  }
  // The session's recording in the cache, recorded by `account`.
  void cache_recording(const std::string& session, const std::string& bytes, const std::string& account) {
    const auto source = root / (session + "_mic.wav");
    write_file(source, bytes);
    auto cached = state->recordings->cache(session, source, account);
    ASSERT_TRUE(cached) << cached.error();
  }
  void seed_session(const std::string& id, const std::string& owner) {
    json session = {{"owner", owner}, {"title", id}, {"id", id}, {"status", "recording"}};
    json seed = json::object();
    seed["sessions"] = json::array();
    seed["sessions"].push_back(session);
    ASSERT_EQ(service_->post("/__control", {{"seed", seed}})["seed"]["sessions"], json::array({id}));
  }
  json backend_session(const std::string& id) {
    const json backend = service_->get("/__control/backend");  // held: a range over a temporary's member dangles
    for (auto& s : backend["sessions"])
      if (s["id"] == id) return s;
    return nullptr;
  }
  // The Authorization header of every backend request for the session.
  std::vector<std::string> tokens_sent_for(const std::string& session) {
    std::vector<std::string> out;
    for (auto& r : requests()) {
      if (r["path"].get<std::string>().find("/sessions/" + session) != 0) continue;
      out.push_back(headers_of(r)["authorization"]);
    }
    return out;
  }
  size_t events(const char* name) { return app->events_named(name).size(); }
  std::optional<std::string> old_home;
};

TEST_F(RecordingUploads, OneJobPerRecordingSendsItsBytesOnce) {
  cache_recording("one", wav_of(2), kAccountA);
  log::testing::Capture logs;
  // The stop's upload and a second ask for it (the page's retry) while it runs.
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "one"}}).ok);
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "one"}}).ok);
  ASSERT_TRUE(testing::eventually([&] { return events("audio-upload-complete") >= 1; }, 20s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(requests_to("/sessions/one/audio:prepareUpload").size(), 1u);
  EXPECT_EQ(put_requests().size(), 1u);
  EXPECT_EQ(requests_to("/sessions/one/audio:commit").size(), 1u);
  // The cache's record says which bytes reached the backend (what the eviction may remove).
  const auto noted = cached_recording_uploaded(cache_dir, "one");
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->sha256, sha256_hex(wav_of(2)));
  EXPECT_EQ(noted->size, wav_of(2).size());

  // Asked once more after it is at the backend: told at once, nothing sent.
  const size_t complete = events("audio-upload-complete");
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "one"}}).ok);
  EXPECT_EQ(events("audio-upload-complete"), complete + 1);
  EXPECT_EQ(put_requests().size(), 1u);
  EXPECT_TRUE(logs.contains("[AudioUpload] Session one was uploaded already", kCacheTarget));

  // Cached again (another file): not uploaded yet, and sent again.
  cache_recording("one", wav_of(3), kAccountA);
  EXPECT_FALSE(cached_recording_uploaded(cache_dir, "one"));
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "one"}}).ok);
  ASSERT_TRUE(testing::eventually([&] { return put_requests().size() == 2u; }, 20s));
  EXPECT_TRUE(events("audio-upload-failed") == 0);
}

TEST_F(RecordingUploads, ARecordingIsSentOnlyWithTheTokenOfTheAccountThatRecordedIt) {
  cache_recording("b1", wav_of(1), kAccountB);
  log::testing::Capture logs;
  // Signed in as another account: the job waits, sending nothing.
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "b1"}}).ok);
  ASSERT_TRUE(testing::eventually([&] {
    return logs.contains("[AudioUpload] Session b1 waits for the sign-in of the account that recorded it", kCacheTarget);
  }));
  std::this_thread::sleep_for(1500ms);  // more than one look for the sign-in
  EXPECT_TRUE(tokens_sent_for("b1").empty());
  EXPECT_EQ(events("audio-upload-failed"), 0u);
  // Signed out: it still waits.
  sign_out();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(tokens_sent_for("b1").empty());
  // Its own account's next sign-in: sent with that token only.
  sign_in(kAccountB, kTokenB);
  ASSERT_TRUE(testing::eventually([&] { return events("audio-upload-complete") == 1u; }, 20s));
  const auto sent = tokens_sent_for("b1");
  ASSERT_EQ(sent.size(), 2u);  // prepare and commit
  for (const auto& t : sent) EXPECT_EQ(t, std::string("Bearer ") + kTokenB);
  EXPECT_EQ(events("audio-upload-failed"), 0u);
}

// The account signs out while the bytes go out: at its next sign-in they are
// committed, not sent again.
TEST_F(RecordingUploads, ASignOutBetweenTheBytesAndTheCommitCommitsThemAtTheNextSignIn) {
  cache_recording("a1", wav_of(1), kAccountA);
  service_->post("/__control", {{"script", {{{"method", "PUT"}, {"path", "/__storage/*"}, {"delayMs", 1500}, {"pass", true}}}}});
  log::testing::Capture logs;
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "a1"}}).ok);
  ASSERT_TRUE(testing::eventually([&] { return !requests_to("/sessions/a1/audio:prepareUpload").empty(); }, 20s, 1ms));
  sign_out();
  ASSERT_TRUE(testing::eventually([&] {
    return logs.contains("[AudioUpload] Session a1 waits for the sign-in of the account that recorded it", kCacheTarget);
  }, 20s));
  EXPECT_TRUE(requests_to("/sessions/a1/audio:commit").empty());
  sign_in(kAccountA, kToken);
  ASSERT_TRUE(testing::eventually([&] { return events("audio-upload-complete") == 1u; }, 20s));
  EXPECT_EQ(requests_to("/sessions/a1/audio:prepareUpload").size(), 1u);
  EXPECT_EQ(put_requests().size(), 1u);
  const auto commits = requests_to("/sessions/a1/audio:commit");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["status"], 200) << commits[0].dump();
  EXPECT_EQ(events("audio-upload-failed"), 0u);
}

// The signed-in account's backend does not know another account's session: its
// recording stays in the cache for its own account.
TEST_F(RecordingUploads, AnotherAccountsMissingSessionNeverEvictsItsRecording) {
  cache_recording("b2", wav_of(1), kAccountB);
  log::testing::Capture logs;
  EXPECT_EQ(call("evict_cached_audio", {{"sessionId", "b2"}}).body, "false");
  EXPECT_TRUE(std::filesystem::exists(cache_dir / "b2.wav"));
  EXPECT_TRUE(logs.contains("[AudioCache] Kept the cached recording of session b2: another account recorded it"));
  sign_out();
  EXPECT_EQ(call("evict_cached_audio", {{"sessionId", "b2"}}).body, "false");
  EXPECT_TRUE(std::filesystem::exists(cache_dir / "b2.wav"));
  // Its own account may.
  sign_in(kAccountB, kTokenB);
  EXPECT_EQ(call("evict_cached_audio", {{"sessionId", "b2"}}).body, "true");
  EXPECT_FALSE(std::filesystem::exists(cache_dir / "b2.wav"));
  EXPECT_FALSE(std::filesystem::exists(cache_dir / "b2.json"));
}

// A discard while a long recording is being sent: the transfer stops, nothing is
// committed, and the session has no audio at the backend.
TEST_F(RecordingUploads, ADiscardDuringTheUploadLeavesNothingAtTheBackend) {
  seed_session("big", kAccountA);
  {
    std::ofstream out(cache_dir / "big.wav", std::ios::binary);
    out << wav_of(0);
    const std::string mib(1 << 20, '\x11');
    for (int i = 0; i < 210; ++i) out << mib;  // 210 MiB
  }
  log::testing::Capture logs;
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "big"}}).ok);
  ASSERT_TRUE(testing::eventually([&] { return !requests_to("/sessions/big/audio:prepareUpload").empty(); }, 20s, 1ms));
  auto discarded = testing::call_command(testing::table_of<register_audio_commands>(), "discard_recording",
                                         json{{"sessionId", "big"}}.dump(), state, app);
  ASSERT_TRUE(discarded.ok) << discarded.body;
  ASSERT_TRUE(testing::eventually(
      [&] { return logs.contains("[AudioUpload] Cancelled for session big: its recording was discarded", kCacheTarget); },
      30s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(put_requests().empty()) << "the transfer went on to its end";
  EXPECT_TRUE(requests_to("/sessions/big/audio:commit").empty());
  const json s = backend_session("big");
  ASSERT_TRUE(s.is_object());
  EXPECT_FALSE(s.contains("media") && s["media"].contains("audio")) << s.dump();
  EXPECT_EQ(events("audio-upload-complete"), 0u);
  EXPECT_EQ(events("audio-upload-failed"), 0u);
  EXPECT_FALSE(std::filesystem::exists(cache_dir / "big.wav"));
  // Nothing more of it is sent.
  EXPECT_EQ(call("start_background_upload", {{"sessionId", "big"}}).body, "No cached audio for this session");
}

// Left by an earlier run and cached by the recovery: finished at the backend as
// the stop would (the session finalised, its audio committed), under the account
// that recorded it once that one signs in.
TEST_F(RecordingUploads, ARecoveredRecordingIsFinalisedAndSentUnderItsAccount) {
  seed_session("left", kAccountB);
  cache_recording("left", wav_of(3), kAccountB);
  log::testing::Capture logs;
  finish_recovered_recordings(state, app, {audio::RecoveredRecording{"left", kAccountB, 0, 3000}}, FinishBounds{0s, 0s});
  ASSERT_EQ(app->events_named(kRecoveredEvent).size(), 1u);
  EXPECT_EQ(app->events_named(kRecoveredEvent)[0].target, "main");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(tokens_sent_for("left").empty());  // signed in as another account
  EXPECT_EQ(backend_session("left")["status"], "recording");

  sign_in(kAccountB, kTokenB);
  ASSERT_TRUE(testing::eventually([&] { return events("audio-upload-complete") == 1u; }, 20s));
  const json s = backend_session("left");
  EXPECT_EQ(s["status"], "finalized");
  EXPECT_EQ(s["media"]["audio"]["durationSec"], 3);
  EXPECT_EQ(requests_to("/sessions/left:finalize").at(0)["json"],
            json({{"generateSummary", false}, {"generatePlaylist", false}, {"generateQuiz", false}, {"derivedPlan", json::object()}}));
  for (const auto& t : tokens_sent_for("left")) EXPECT_EQ(t, std::string("Bearer ") + kTokenB);
  EXPECT_TRUE(logs.contains("[Recovery] Session left: finalised at the backend"));

  // Told once.
  auto told = testing::call_command(testing::table_of<register_audio_commands>(), "take_recovered_recordings", "{}", state, app);
  ASSERT_TRUE(told.ok);
  EXPECT_EQ(told.value(), json::parse(R"([{"sessionId":"left","startedAt":null,"durationMs":3000}])"));
  EXPECT_TRUE(logs.contains("[Recovery] The page tells the user of 1 recovered recording(s)"));
  EXPECT_EQ(testing::call_command(testing::table_of<register_audio_commands>(), "take_recovered_recordings", "{}", state, app)
                .value(),
            json::array());
}

// The recovery's order whatever else starts an upload at the sign-in (the page's
// sync): the session is finalised before its audio is committed, by one job. The
// finalisation is slow here, so that an upload that does not wait for it commits first.
TEST_F(RecordingUploads, ARecoveredRecordingIsFinalisedBeforeItsAudioIsCommitted) {
  seed_session("left", kAccountA);
  cache_recording("left", wav_of(2), kAccountA);
  sign_out();
  service_->post("/__control",
                 {{"script", {{{"method", "POST"}, {"path", "/sessions/left:finalize"}, {"delayMs", 2000}, {"pass", true}}}}});
  finish_recovered_recordings(state, app, {audio::RecoveredRecording{"left", kAccountA, 0, 2000}}, FinishBounds{0s, 0s});
  sign_in(kAccountA, kToken);
  // The page's sync at the sign-in: it is not given the recording, and a start of
  // its own runs no second job.
  EXPECT_EQ(call("list_cached_sessions").value(), json::array());
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "left"}}).ok);
  ASSERT_TRUE(testing::eventually([&] { return events("audio-upload-complete") == 1u; }, 20s));
  const json s = backend_session("left");
  ASSERT_EQ(s["status"], "finalized") << s.dump();
  EXPECT_LE(s["finalizedAt"].get<std::string>(), s["media"]["audio"]["committedAt"].get<std::string>()) << s.dump();
  EXPECT_EQ(requests_to("/sessions/left:finalize").size(), 1u);
  EXPECT_EQ(put_requests().size(), 1u);
  EXPECT_EQ(requests_to("/sessions/left/audio:commit").size(), 1u);
  // The main window hears that the session ended; the recording is the sync's again.
  const auto finalized = app->events_named(kRecoveredFinalizedEvent);
  ASSERT_EQ(finalized.size(), 1u);
  EXPECT_EQ(finalized[0].target, "main");
  EXPECT_EQ(finalized[0].payload, json({{"sessionId", "left"}}));
  EXPECT_EQ(call("list_cached_sessions").value(), json::array({"left"}));
  EXPECT_EQ(events("audio-upload-failed"), 0u);
}

// A start asked while the recovery held a recording it then did not finish (its
// copy failed, say) runs once the recovery lets go.
TEST_F(RecordingUploads, AStartAskedDuringTheRecoverysHoldRunsWhenItLetsGo) {
  cache_recording("kept", wav_of(1), kAccountA);
  hold_for_recovery("kept");
  ASSERT_TRUE(call("start_background_upload", {{"sessionId", "kept"}}).ok);
  EXPECT_TRUE(requests_to("/sessions/kept/audio:prepareUpload").empty());
  release_recovery_hold(state, app, "kept");
  ASSERT_TRUE(testing::eventually([&] { return events("audio-upload-complete") == 1u; }, 20s));
  EXPECT_EQ(put_requests().size(), 1u);
  // Let go without an ask: nothing is started.
  cache_recording("idle", wav_of(1), kAccountA);
  hold_for_recovery("idle");
  release_recovery_hold(state, app, "idle");
  EXPECT_TRUE(requests_to("/sessions/idle/audio:prepareUpload").empty());
}

// What the signed-in account's sync is given: its own cached recordings and those
// of no known account, never another account's.
TEST_F(RecordingUploads, TheSyncListsOnlyTheSignedInAccountsRecordings) {
  cache_recording("mine", wav_of(1), kAccountA);
  cache_recording("theirs", wav_of(1), kAccountB);
  write_file(cache_dir / "unknown.wav", wav_of(1));  // cached before records were kept
  const auto listed = [&] {
    auto ids = call("list_cached_sessions").value().get<std::vector<std::string>>();
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{"mine", "unknown"}));
  sign_in(kAccountB, kTokenB);
  EXPECT_EQ(listed(), (std::vector<std::string>{"theirs", "unknown"}));
  sign_out();
  EXPECT_EQ(listed(), (std::vector<std::string>{"unknown"}));
}

}  // namespace
}  // namespace tessaran
