// What becomes of a recording that no stop handed on: the WAV sizes made whole
// (only in the program's own files), the journal entry that is locked from before
// it appears until the recording is cached or discarded, the recovery into the
// cache at the next start, the end of the program while a recording is unfinished,
// and the stop the page is asked for before an exit.
#include "audio/cache_copy.h"
#include "audio/recording_exit.h"
#include "audio/recording_journal.h"
#include "audio/recording_owner.h"
#include "audio/recording_recovery.h"
#include "audio/recording_fixture.h"
#include "audio/storage_notice.h"
#include "audio/wav.h"
#include "commands/registry.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace tessaran::audio::testing {
namespace {

using tessaran::testing::call_command;
using tessaran::testing::table_of;
using milliseconds_t = std::chrono::milliseconds;

void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

// The writer's 44-byte header with the given sizes, then `payload` bytes of audio.
std::string wav_bytes(uint32_t riff, uint32_t data, size_t payload, uint32_t rate = 16000, char channels = 1) {
  std::string b(44, '\0');
  std::memcpy(b.data(), "RIFF", 4);
  put32(b, 4, riff);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  put32(b, 16, 16);
  b[20] = 1;
  b[22] = channels;
  put32(b, 24, rate);
  put32(b, 28, rate * 2 * uint32_t(channels));
  b[32] = char(2 * channels);
  b[34] = 16;
  std::memcpy(b.data() + 36, "data", 4);
  put32(b, 40, data);
  for (size_t i = 0; i < payload; ++i) b.push_back(char(i * 7));
  return b;
}

// A file another program finished: 3000 bytes of audio, then a LIST chunk, with
// the RIFF size counting it (`riff_counts`) or not.
std::string finished_with_list(bool riff_counts) {
  std::string list = "LIST";
  list += std::string(4, '\0');
  put32(list, 4, 10);
  list += std::string("INFOISFT\x02\0", 10);
  const uint32_t riff = riff_counts ? uint32_t(36 + 3000 + list.size()) : 36 + 3000;
  return wav_bytes(riff, 3000, 3000) + list;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(WavRepair, SizesComeFromTheFileLengthOnlyInTheProgramsOwnFiles) {
  const fs::path dir = fs::temp_directory_path() / ("tessaran-wav-repair-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<bool> repaired;  // nothing: refused, the file unchanged
    uint32_t data = 0;             // the data size afterwards
  };
  const std::vector<Case> table = {
      {"killed after a quarter-second rewrite", wav_bytes(36 + 8000, 8000, 9000), true, 9000},
      {"killed before the first rewrite", wav_bytes(36, 0, 3000), true, 3000},
      {"half a sample at the end", wav_bytes(36, 0, 3001), true, 3000},
      {"finished", wav_bytes(36 + 3000, 3000, 3000), false, 3000},
      {"header only", wav_bytes(36, 0, 0), false, 0},
      {"finished elsewhere, a chunk after the audio", finished_with_list(true), std::nullopt},
      {"a chunk after the audio, the RIFF size not counting it", finished_with_list(false), std::nullopt},
      {"another sample rate", wav_bytes(36, 0, 3000, 48000), std::nullopt},
      {"stereo", wav_bytes(36, 0, 3000, 16000, 2), std::nullopt},
      {"not a WAV file", std::string(60, 'x'), std::nullopt},
      {"shorter than a header", wav_bytes(36, 0, 0).substr(0, 20), std::nullopt},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "r.wav";
    write(p, c.bytes);
    const auto before = fs::last_write_time(p);
    auto r = repair_wav_sizes(p);
    ASSERT_EQ(r.ok(), c.repaired.has_value()) << (r.ok() ? "" : r.error());
    if (!c.repaired) {
      EXPECT_EQ(contents(p), c.bytes);
      continue;
    }
    EXPECT_EQ(r.value(), *c.repaired);
    auto w = read_wav(p);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->data_size, c.data);
    EXPECT_EQ(w->riff_size, 36 + c.data);
    EXPECT_EQ(contents(p).substr(44), c.bytes.substr(44));  // the audio itself stays
    if (!*c.repaired) {
      EXPECT_EQ(fs::last_write_time(p), before);
    }
  }
  // Never through a link, never anything but a file.
  const std::string unfinished = wav_bytes(36, 0, 3000);
  write(dir / "target.wav", unfinished);
  fs::create_symlink(dir / "target.wav", dir / "link.wav");
  EXPECT_FALSE(repair_wav_sizes(dir / "link.wav").ok());
  EXPECT_EQ(contents(dir / "target.wav"), unfinished);
  fs::create_directory(dir / "folder.wav");
  EXPECT_FALSE(repair_wav_sizes(dir / "folder.wav").ok());
  fs::remove_all(dir);
}

struct JournalFixture : RecordingFixture {
  fs::path cache_dir = home / "cache";
  fs::path journal = home / ".config" / "TessaranDesktop" / "recording-journal";

  void SetUp() override {
    state = AppState::create_with(BackendConfig{}, AudioCache{cache_dir});
    RecordingFixture::SetUp();
    fs::create_directories(cache_dir);
  }
  tessaran::testing::CallResult cache_audio(const std::string& session, const fs::path& source) {
    return call_command(table_of<register_cache_commands>(), "cache_audio",
                        nlohmann::json{{"sessionId", session}, {"sourcePath", source.string()}}.dump(), state, app);
  }
  // The start of a later run of the program: an owner of its own.
  std::vector<RecoveredRecording> recover_as_another_run() {
    RecordingOwner other(state->audio_cache);
    return recover_unfinished_recordings(other, *state->audio_cache);
  }
  // This run has ended (its locks with it); the next one recovers.
  std::vector<RecoveredRecording> recover_after_the_end() {
    // The run's timers let go of its state at their next tick.
    std::weak_ptr<AppState> ended = state;
    state.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended.expired() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended.expired());
    state = AppState::create_with(BackendConfig{}, AudioCache{cache_dir});
    use_recorder();
    return recover_unfinished_recordings(*state->recordings, *state->audio_cache);
  }
  fs::path cached(const std::string& session) const { return cache_dir / (session + ".wav"); }
  fs::path entry(const std::string& session) const { return journal / (session + ".json"); }
};

TEST_F(JournalFixture, ARecordingKeepsItsLockedEntryUntilItsFileIsCached) {
  {
    auto lock = state->auth->lock();
    lock->user = UserInfo{"account-a", std::nullopt, std::nullopt, std::nullopt};
  }
  ASSERT_TRUE(start("s", R"(,"captureSystem":false)").ok);
  EXPECT_TRUE(journal_has("s"));
  auto written = nlohmann::json::parse(contents(entry("s")));
  EXPECT_EQ(written["folder"], recordings.string());
  EXPECT_EQ(written["sessionId"], "s");
  EXPECT_EQ(written["account"], "account-a");
  EXPECT_GT(written["startedAt"].get<int64_t>(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(entry("s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // While it runs, and once it has stopped until it is cached, another run of the
  // program leaves it alone.
  EXPECT_TRUE(recover_as_another_run().empty());
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_TRUE(journal_has("s"));  // stopped, not yet handed on
  EXPECT_TRUE(recover_as_another_run().empty());
  EXPECT_FALSE(fs::exists(cached("s")));
  EXPECT_EQ(state->recordings->unfinished(), std::vector<std::string>{"s"});

  ASSERT_TRUE(cache_audio("s", file("s_mic.wav")).ok);
  EXPECT_FALSE(journal_has("s"));
  EXPECT_TRUE(state->recordings->unfinished().empty());
  // The cache's copy is private, and its record names the recording's account.
  ASSERT_EQ(::stat(cached("s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(cached_recording_account(*state->audio_cache, "s"), "account-a");
}

// A journal folder that cannot be written: the recording goes on, every window is
// told that it is not protected against a crash, and its stop still caches it.
TEST_F(JournalFixture, AJournalThatCannotBeWrittenIsToldAtTheStart) {
  write(journal, "a file in the journal folder's place");
  log::testing::Capture logs;
  ASSERT_TRUE(start("s", R"(,"captureSystem":false)").ok);
  EXPECT_EQ(status()["isRecording"], true);
  const auto told = app->events_named(kNoticeEvent);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].target, "");
  EXPECT_EQ(told[0].payload, (nlohmann::json{{"sessionId", "s"},
                                             {"kind", "journal"},
                                             {"message", journal_refused_text(journal, "Not a directory")}}));
  EXPECT_TRUE(logs.contains("Recording journal entry for session s not written: Not a directory", kJournalTarget));
  ASSERT_TRUE(call("stop_recording").ok);
  ASSERT_TRUE(cache_audio("s", file("s_mic.wav")).ok);
  EXPECT_TRUE(state->recordings->unfinished().empty());
  fs::remove(journal);
}

// An entry that can no longer be removed (here a folder with something in it takes
// its place; a journal folder become read-only does the same): its recording is
// handed on once, and later starts leave it alone until it can be removed.
TEST_F(JournalFixture, AnEntryThatCannotBeRemovedIsHandedOnOnce) {
  write(file("s_mic.wav"), wav_bytes(36, 0, 3000));
  write(entry("s") / "in the way", "x");
  {
    log::testing::Capture logs;
    ASSERT_EQ(recover_after_the_end().size(), 1u);
    EXPECT_TRUE(fs::exists(cached("s")));
    EXPECT_TRUE(logs.contains("Recording journal entry for session s not removed (", kJournalTarget));
  }
  EXPECT_TRUE(journal_has("s"));
  fs::remove(cached("s"));  // uploaded
  for (int start = 0; start < 2; ++start) {
    log::testing::Capture logs;
    EXPECT_TRUE(recover_after_the_end().empty());
    EXPECT_FALSE(fs::exists(cached("s")));
    EXPECT_TRUE(logs.contains("[Recovery] Session s: its journal entry was handed on by an earlier start and still cannot be removed",
                              kJournalTarget));
    EXPECT_FALSE(logs.contains("[Recovery] Session s: recording left unfinished"));
  }
  fs::remove(entry("s") / "in the way");
  {
    log::testing::Capture logs;
    EXPECT_TRUE(recover_after_the_end().empty());
    EXPECT_TRUE(logs.contains("[Recovery] Session s: its journal entry was handed on by an earlier start; removed now"));
  }
  EXPECT_FALSE(journal_has("s"));
  // A recording of the same session later is a recording of its own.
  write(entry("s"), nlohmann::json{{"folder", recordings.string()}, {"sessionId", "s"}, {"startedAt", 7}}.dump());
  EXPECT_EQ(recover_after_the_end().size(), 1u);
  EXPECT_FALSE(fs::exists(cache_dir / "journal-handed-on.txt"));
}

// A start in another process may look at any moment: it never finds an entry of a
// recording that runs without its lock.
TEST_F(JournalFixture, NoEntryIsEverSeenWithoutItsLock) {
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::thread looker([&] {
    while (!done)
      for (const auto& id : journal_session_ids())
        if (take_journal_entry(id)) ++taken;
  });
  for (int i = 0; i < 300; ++i) {
    const std::string id = "race" + std::to_string(i);
    auto lock = write_journal_entry({recordings, id, std::nullopt, 1});
    EXPECT_TRUE(lock) << lock.error();
    if (!lock) break;
    remove_journal_entry(id);  // cached: the entry goes, then the lock
  }
  done = true;
  looker.join();
  EXPECT_EQ(taken, 0);
}

// Thrown away before it reached the cache: nothing is left for a start to recover.
TEST_F(JournalFixture, ADiscardedRecordingLeavesTheJournal) {
  ASSERT_TRUE(start("s", R"(,"captureSystem":false)").ok);
  ASSERT_TRUE(call("stop_recording").ok);
  ASSERT_TRUE(journal_has("s"));
  ASSERT_TRUE(call("discard_recording", R"({"sessionId":"s"})").ok);
  EXPECT_FALSE(journal_has("s"));
  EXPECT_FALSE(fs::exists(file("s_mic.wav")));
  EXPECT_FALSE(cache_audio("s", file("s_mic.wav")).ok);
  log::testing::Capture logs;
  EXPECT_TRUE(recover_after_the_end().empty());
  EXPECT_FALSE(fs::exists(cached("s")));
  EXPECT_FALSE(logs.contains("[Recovery] Session s", kJournalTarget));
}

// Entries an earlier run left, as written and as they should never be: only the
// session's own files of the program's own layout, named by the one rule, in the
// recordings folder the entry names, are touched and cached.
TEST_F(JournalFixture, TheRecoveryTouchesOnlyTheSessionsOwnFiles) {
  const std::string unfinished = wav_bytes(36 + 8000, 8000, 8000 + 1234);
  const fs::path outside = home / "Music";
  const fs::path other_finished = outside / "song.wav";
  const fs::path foreign_link_target = outside / "unfinished-elsewhere.wav";
  auto entry_text = [&](const fs::path& folder, const std::string& id) {
    return nlohmann::json{{"folder", folder.string()}, {"sessionId", id}, {"account", "acc"}, {"startedAt", 5}}.dump();
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string& id)> entry;  // its text; a folder in its place when empty
    std::vector<std::string> parts;                           // the session's files in the recordings folder
    std::function<void(const std::string& id)> extra = {};    // what else is on disk
    const char* cached = nullptr;                             // which of its files reaches the cache
    std::optional<std::string> account = "acc";
  };
  const std::vector<Case> table = {
      {"with system audio: the mix", [&](auto& id) { return entry_text(recordings, id); }, {"mic", "sys", "mix"}, {},
       "mix"},
      {"microphone only", [&](auto& id) { return entry_text(recordings, id); }, {"mic"}, {}, "mic"},
      {"an earlier version's entry", [&](auto& id) { return R"({"micPath":")" + file(id + "_mic.wav").string() + R"("})"; },
       {"mic"}, {}, "mic", std::nullopt},
      {"an earlier version's entry naming another file",
       [&](auto&) { return R"({"micPath":")" + other_finished.string() + R"(","mixedPath":")" + other_finished.string() + R"("})"; },
       {"mic"}, {}, "mic", std::nullopt},
      {"the mix a link to another program's file", [&](auto& id) { return entry_text(recordings, id); }, {"mic"},
       [&](auto& id) {
         write(foreign_link_target, unfinished);
         fs::create_symlink(foreign_link_target, file(id + "_mix.wav"));
       },
       "mic"},
      {"the mix finished by another program, a chunk after its audio", [&](auto& id) { return entry_text(recordings, id); },
       {"mic"}, [&](auto& id) { write(file(id + "_mix.wav"), finished_with_list(true)); }, "mic"},
      {"another session's id inside", [&](auto&) { return entry_text(recordings, "someone-else"); }, {"mic"}, {}, "mic",
       std::nullopt},
      {"a folder outside with none of the session's files", [&](auto& id) { return entry_text(outside, id); }, {}},
      {"a folder outside with the session's unfinished file", [&](auto& id) { return entry_text(outside, id); }, {},
       [&](auto& id) { write(outside / (id + "_mic.wav"), unfinished); }},
      {"a link in the recordings folder to a folder outside", [&](auto& id) { return entry_text(recordings / "elsewhere", id); },
       {}, [&](auto& id) {
         write(outside / (id + "_mic.wav"), unfinished);
         fs::create_directory_symlink(outside, recordings / "elsewhere");
       }},
      {"an earlier version's entry naming a file outside",
       [&](auto& id) { return R"({"micPath":")" + (outside / (id + "_mic.wav")).string() + R"("})"; }, {},
       [&](auto& id) { write(outside / (id + "_mic.wav"), unfinished); }},
      {"a link in the recordings folder back to it", [&](auto& id) { return entry_text(recordings / "itself", id); },
       {"mic"}, [&](auto&) { fs::create_directory_symlink(recordings, recordings / "itself"); }, "mic"},
      {"empty", [](auto&) { return std::string(" "); }, {"mic"}, {}, "mic", std::nullopt},
      {"cut short", [&](auto& id) { return entry_text(recordings, id).substr(0, 20); }, {"mic"}, {}, "mic", std::nullopt},
      {"not an object", [](auto&) { return std::string("[]"); }, {"mic"}, {}, "mic", std::nullopt},
      {"a folder in its place", [](auto&) { return std::string(); }, {"mic"}, {}, "mic", std::nullopt},
      {"no file left", [&](auto& id) { return entry_text(recordings, id); }, {}},
  };
  int n = 0;
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const std::string id = "left" + std::to_string(n++);
    fs::remove_all(outside);
    for (const char* link : {"elsewhere", "itself"}) fs::remove(recordings / link);
    write(other_finished, finished_with_list(true));
    const std::string someone_else = wav_bytes(36, 0, 500);
    write(file("someone-else_mic.wav"), someone_else);
    for (const auto& part : c.parts) write(file(id + "_" + part + ".wav"), unfinished);
    if (c.extra) c.extra(id);
    const std::string text = c.entry(id);
    if (text.empty())
      fs::create_directories(entry(id));
    else
      write(entry(id), text);

    std::map<fs::path, std::string> outside_before;
    for (auto& f : fs::recursive_directory_iterator(outside)) outside_before[f.path()] = contents(f.path());

    log::testing::Capture logs;
    const auto recovered = recover_after_the_end();
    EXPECT_FALSE(journal_has(id));
    // Nothing outside the session's own files changed, nor anything outside the recordings folder.
    for (const auto& [path, bytes] : outside_before) EXPECT_EQ(contents(path), bytes) << path;
    EXPECT_EQ(contents(other_finished), finished_with_list(true));
    EXPECT_EQ(contents(file("someone-else_mic.wav")), someone_else);
    EXPECT_FALSE(fs::exists(cached("someone-else")));
    if (fs::exists(foreign_link_target)) {
      EXPECT_EQ(contents(foreign_link_target), unfinished);
      EXPECT_TRUE(fs::is_symlink(file(id + "_mix.wav")));
    }
    if (!c.cached) {
      EXPECT_TRUE(recovered.empty());
      EXPECT_FALSE(fs::exists(cached(id)));
      continue;
    }
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].session_id, id);
    EXPECT_EQ(recovered[0].account, c.account);
    EXPECT_EQ(recovered[0].duration_ms, (8000u + 1234u) / 32);
    const fs::path source = file(id + "_" + c.cached + ".wav");
    auto w = read_wav(source);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->data_size, 8000u + 1234u);
    EXPECT_EQ(contents(cached(id)), contents(source));
    EXPECT_EQ(cached_recording_account(*state->audio_cache, id), c.account);
    EXPECT_TRUE(logs.contains("[Recovery] Session " + id + ": " + source.string() + " put in the audio cache", kJournalTarget));
  }
  fs::remove_all(outside);
}

// A copy cut off by a kill leaves its temporary: the next start removes it, and
// a failed copy keeps the entry for the start after.
TEST_F(JournalFixture, ACopyLeftHalfDoneIsRemovedAndAFailedOneTriedAgain) {
  write(cache_dir / "dead.wav.4242-1.tmp", std::string(1000, 'x'));
  write(cache_dir / "other.bin.tmp", "y");
  fs::create_directories(cache_dir / "a-folder.tmp");
  write(file("keep_mic.wav"), wav_bytes(36, 0, 100));
  write(entry("keep"), nlohmann::json{{"folder", recordings.string()}, {"sessionId", "keep"}}.dump());
  fs::remove_all(cache_dir);
  std::ofstream(cache_dir) << "a file where the cache folder should be";
  EXPECT_TRUE(recover_after_the_end().empty());
  EXPECT_TRUE(journal_has("keep"));  // kept for the next start

  fs::remove(cache_dir);
  fs::create_directories(cache_dir / "a-folder.tmp");
  write(cache_dir / "dead.wav.4242-1.tmp", std::string(1000, 'x'));
  write(cache_dir / "other.bin.tmp", "y");
  log::testing::Capture logs;
  ASSERT_EQ(recover_after_the_end().size(), 1u);
  EXPECT_FALSE(fs::exists(cache_dir / "dead.wav.4242-1.tmp"));
  EXPECT_FALSE(fs::exists(cache_dir / "other.bin.tmp"));
  EXPECT_TRUE(fs::is_directory(cache_dir / "a-folder.tmp"));
  EXPECT_TRUE(logs.contains("[AudioCache] Removed " + (cache_dir / "dead.wav.4242-1.tmp").string() + " (1000 bytes)"));
  EXPECT_FALSE(journal_has("keep"));
}

TEST_F(JournalFixture, TheProgramsEndFinalisesARunningRecordingForTheNextStart) {
  ASSERT_TRUE(start("s").ok);
  // Less than a quarter second: nothing has reached the file yet.
  backend->last_tap()->deliver_f32(std::vector<float>(1700, 0.5f));
  EXPECT_EQ(fs::file_size(file("s_mic.wav")), 44u);
  finish_recording_at_exit(*state);
  auto w = read_wav(file("s_mic.wav"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->samples.size(), 1700u);
  EXPECT_EQ(w->data_size, 3400u);
  EXPECT_EQ(status()["isRecording"], false);
  EXPECT_TRUE(app->events_named("recording-force-stopped").empty());
  // Until the process has ended the entry is its own.
  EXPECT_TRUE(recover_as_another_run().empty());

  ASSERT_EQ(recover_after_the_end().size(), 1u);
  EXPECT_EQ(contents(cached("s")), contents(file("s_mic.wav")));
  EXPECT_FALSE(journal_has("s"));
}

TEST_F(JournalFixture, AnExitWaitsForEveryUnfinishedRecordingWithinBounds) {
  using std::chrono::milliseconds;
  enum class Page { Nothing, StopsAndCaches, StopsOnly, NeverStops, StoppedCachesLater };
  struct Case {
    const char* name;
    bool recording;
    Page page;
    ExitStopBounds bounds;
    bool asked;
    bool no_journal = false;  // the entry could not be written
  };
  const milliseconds ever{60'000};
  const std::vector<Case> table = {
      {"nothing recording: at once", false, Page::Nothing, {ever, ever}, false},
      {"the page stops and caches", true, Page::StopsAndCaches, {ever, ever}, true},
      {"the page stops and caches, without a journal entry", true, Page::StopsAndCaches, {ever, ever}, true, true},
      {"the page never begins the stop", true, Page::NeverStops, {milliseconds(0), ever}, true},
      {"the page stops but caches nothing", true, Page::StopsOnly, {ever, milliseconds(0)}, true},
      {"stopped just before: the page's stop still caches it", true, Page::StoppedCachesLater, {ever, ever}, false},
  };
  int n = 0;
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const std::string id = "x" + std::to_string(n++);
    app = std::make_shared<tessaran::testing::FakeApp>();
    fs::remove_all(journal);
    if (c.no_journal) write(journal, "a file in the journal folder's place");
    if (c.recording) {
      ASSERT_TRUE(start(id).ok);
      EXPECT_EQ(journal_has(id), !c.no_journal);
    }
    if (c.page == Page::StoppedCachesLater) {
      ASSERT_TRUE(call("stop_recording").ok);
    }
    int proceeded = 0;
    stop_recording_before_exit(state, *app, [&] { ++proceeded; }, c.bounds);
    auto asks = app->events_named(kStopRequestEvent);
    ASSERT_EQ(asks.size(), c.asked ? 1u : 0u);
    if (c.page == Page::Nothing) {
      EXPECT_EQ(proceeded, 1);
      EXPECT_TRUE(app->timer_periods().empty());
      continue;
    }
    if (c.asked) {
      EXPECT_EQ(asks[0].target, "main");
    }
    EXPECT_EQ(proceeded, 0);
    if (c.page == Page::StopsAndCaches || c.page == Page::StoppedCachesLater) {
      EXPECT_EQ(app->tick_timers(), 1u);  // not yet cached: the exit waits
      EXPECT_EQ(proceeded, 0);
    }
    if (c.page == Page::StopsAndCaches || c.page == Page::StopsOnly) {
      ASSERT_TRUE(call("stop_recording").ok);
    }
    if (c.page == Page::StopsAndCaches || c.page == Page::StoppedCachesLater) {
      EXPECT_EQ(app->tick_timers(), 1u);  // stopped, still not cached
      ASSERT_TRUE(cache_audio(id, file(id + "_mic.wav")).ok);
    }
    EXPECT_EQ(app->tick_timers(), 0u);
    EXPECT_EQ(proceeded, 1);
    force_stop_recording(state, *app);
    state->recordings->discard(id, recordings);
  }
  fs::remove(journal);
}

// A recording whose copy into the cache failed stays in the journal for the next
// start; the exit does not wait for it, and the end says what is left.
TEST_F(JournalFixture, AnExitDoesNotWaitForARecordingThatCannotBeCached) {
  const milliseconds_t ever{60'000};
  // The page's copy failed before the exit.
  ASSERT_TRUE(start("before", R"(,"captureSystem":false)").ok);
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_FALSE(cache_audio("before", file("not-there.wav")).ok);
  {
    log::testing::Capture logs;
    int proceeded = 0;
    stop_recording_before_exit(state, *app, [&] { ++proceeded; }, {ever, ever});
    EXPECT_EQ(proceeded, 1);
    EXPECT_TRUE(app->timer_periods().empty());
    EXPECT_TRUE(logs.contains("Recording of session before could not be copied into the audio cache: not waited for at exit"));
  }
  // The page's copy fails while the exit waits for it.
  ASSERT_TRUE(start("during", R"(,"captureSystem":false)").ok);
  int proceeded = 0;
  stop_recording_before_exit(state, *app, [&] { ++proceeded; }, {ever, ever});
  const auto told = app->events_named(kNoticeEvent);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().target, "main");
  EXPECT_EQ(told.back().payload["kind"], "exit");
  EXPECT_EQ(told.back().payload["message"], exit_waiting_text());
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_EQ(app->tick_timers(), 1u);
  EXPECT_FALSE(cache_audio("during", file("not-there.wav")).ok);
  EXPECT_EQ(app->tick_timers(), 0u);
  EXPECT_EQ(proceeded, 1);
  // The end names each once, however often it runs.
  log::testing::Capture logs;
  finish_recording_at_exit(*state);
  finish_recording_at_exit(*state);
  for (const char* id : {"before", "during"})
    EXPECT_EQ(logs.find(std::string("Recording of session ") + id + " not in the audio cache at exit: left for the next start").size(), 1u)
        << id;
  EXPECT_TRUE(journal_has("before") && journal_has("during"));

  // Recordings the start's recovery could not cache.
  fs::remove_all(cache_dir);
  std::ofstream(cache_dir) << "a file where the cache folder should be";
  recover_after_the_end();
  EXPECT_EQ(state->recordings->unfinished().size(), 2u);
  proceeded = 0;
  stop_recording_before_exit(state, *app, [&] { ++proceeded; }, {ever, ever});
  EXPECT_EQ(proceeded, 1);
  fs::remove(cache_dir);
}

// A start's clean-up of what killed copies left never takes a file of the cache a
// copy is writing (the recording's temporary, or its record's).
TEST_F(JournalFixture, AStartNeverRemovesACacheFileBeingWritten) {
  write(file("r_mic.wav"), wav_bytes(36, 0, 64));
  std::atomic<bool> done{false};
  std::thread start_up([&] {
    while (!done) remove_stale_cache_temporaries(*state->audio_cache);
  });
  const std::atomic<bool> not_cancelled{false};
  int failed = 0;
  std::string failure;
  for (int i = 0; i < 200; ++i) {
    const std::string id = "r" + std::to_string(i);
    auto copy = CacheCopy::copy(*state->audio_cache, id, file("r_mic.wav"), not_cancelled);
    auto cached = copy ? copy->commit("acc") : Outcome<fs::path>::failure(copy.error());
    if (!cached) ++failed, failure = cached.error();
  }
  done = true;
  start_up.join();
  EXPECT_EQ(failed, 0) << failure;
}

// "保存せず削除" while the copy of an hour's meeting into the cache runs: the copy
// leaves nothing in the cache, and a copy asked for afterwards is refused.
TEST_F(JournalFixture, ADiscardDuringTheCacheCopyLeavesNothingInTheCache) {
  ASSERT_TRUE(start("big", R"(,"captureSystem":false)").ok);
  ASSERT_TRUE(call("stop_recording").ok);
  {
    std::ofstream out(file("big_mic.wav"), std::ios::binary | std::ios::trunc);
    out << wav_bytes(36, 0, 0);
    const std::string mib(1 << 20, '\x11');
    for (int i = 0; i < 220; ++i) out << mib;  // 220 MiB
  }
  std::optional<tessaran::testing::CallResult> copied;
  std::thread copy([&] { copied = cache_audio("big", file("big_mic.wav")); });
  // Once the copy has begun (its temporary is there), the user discards.
  const auto temporary_there = [&] {
    for (auto& e : fs::directory_iterator(cache_dir))
      if (e.path().extension() == ".tmp") return true;
    return false;
  };
  ASSERT_TRUE(eventually(temporary_there, std::chrono::seconds(20), std::chrono::milliseconds(1)));
  ASSERT_TRUE(call("discard_recording", R"({"sessionId":"big"})").ok);
  copy.join();
  ASSERT_TRUE(copied);
  EXPECT_FALSE(copied->ok);
  EXPECT_EQ(copied->body, "Failed to copy to cache: the recording was discarded");
  EXPECT_TRUE(fs::is_empty(cache_dir)) << fs::directory_iterator(cache_dir)->path();
  EXPECT_FALSE(cache_audio("big", recordings / "anything.wav").ok);
  EXPECT_FALSE(journal_has("big"));
}

}  // namespace
}  // namespace tessaran::audio::testing
