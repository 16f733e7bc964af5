// What becomes of a recording that no stop handed on: the WAV sizes made whole,
// the journal that remembers it until its file is cached, the recovery into the
// cache at the next start, the end of the program while it runs, and the stop the
// page is asked for before an exit.
#include "audio/recording_exit.h"
#include "audio/recording_journal.h"
#include "audio/recording_fixture.h"
#include "audio/wav.h"
#include "commands/registry.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessaran::audio::testing {
namespace {

using tessaran::testing::call_command;
using tessaran::testing::table_of;

void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

// The writer's 44-byte header with the given sizes, then `payload` bytes of audio.
std::string wav_bytes(uint32_t riff, uint32_t data, size_t payload) {
  std::string b(44, '\0');
  std::memcpy(b.data(), "RIFF", 4);
  put32(b, 4, riff);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  put32(b, 16, 16);
  b[20] = 1;
  b[22] = 1;
  put32(b, 24, 16000);
  put32(b, 28, 32000);
  b[32] = 2;
  b[34] = 16;
  std::memcpy(b.data() + 36, "data", 4);
  put32(b, 40, data);
  for (size_t i = 0; i < payload; ++i) b.push_back(char(i * 7));
  return b;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(WavRepair, SizesComeFromTheFileLengthAndAFinishedFileIsNotTouched) {
  const fs::path dir = fs::temp_directory_path() / ("tessaran-wav-repair-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<bool> repaired;  // nothing: refused
    uint32_t data = 0;             // the data size afterwards
  };
  const std::vector<Case> table = {
      {"killed after a quarter-second rewrite", wav_bytes(36 + 8000, 8000, 9000), true, 9000},
      {"killed before the first rewrite", wav_bytes(36, 0, 3000), true, 3000},
      {"half a sample at the end", wav_bytes(36, 0, 3001), true, 3000},
      {"finished", wav_bytes(36 + 3000, 3000, 3000), false, 3000},
      {"header only", wav_bytes(36, 0, 0), false, 0},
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
  void recover() { recover_unfinished_recordings(*state->audio_cache); }
  fs::path cached(const std::string& session) const { return cache_dir / (session + ".wav"); }
};

TEST_F(JournalFixture, ARecordingStaysInTheJournalUntilItsFileIsCached) {
  ASSERT_TRUE(start("s", R"(,"captureSystem":false)").ok);
  EXPECT_TRUE(journal_has("s"));
  EXPECT_EQ(nlohmann::json::parse(contents(journal / "s.json")),
            (nlohmann::json{{"micPath", file("s_mic.wav").string()}, {"systemPath", nullptr}, {"mixedPath", nullptr}}));
  // While it runs the next start leaves it alone (another instance records it).
  recover();
  EXPECT_FALSE(fs::exists(cached("s")));
  EXPECT_TRUE(journal_has("s"));

  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_TRUE(journal_has("s"));  // stopped, not yet handed on
  ASSERT_TRUE(cache_audio("s", file("s_mic.wav")).ok);
  EXPECT_FALSE(journal_has("s"));
  EXPECT_FALSE(fs::exists(journal / "s.json"));
}

// Thrown away before it reached the cache: nothing is left for a start to recover.
TEST_F(JournalFixture, ADiscardedRecordingLeavesTheJournal) {
  ASSERT_TRUE(start("s", R"(,"captureSystem":false)").ok);
  ASSERT_TRUE(call("stop_recording").ok);
  ASSERT_TRUE(journal_has("s"));
  ASSERT_TRUE(call("discard_recording", R"({"sessionId":"s"})").ok);
  EXPECT_FALSE(journal_has("s"));
  log::testing::Capture logs;
  recover();
  EXPECT_FALSE(fs::exists(cached("s")));
  EXPECT_FALSE(logs.contains("[Recovery] Session s", kJournalTarget));
}

// An earlier run killed mid-recording: its files on disk, its entry unlocked.
TEST_F(JournalFixture, ALeftoverRecordingIsMadeWholeAndCachedAtTheNextStart) {
  struct Case {
    const char* name;
    bool system;             // recorded with system audio
    bool mix_on_disk = true;
    bool mic_on_disk = true;
    bool cache_there = true;
    const char* cached = nullptr;  // which file reaches the cache, if any
    bool entry_stays = false;
  };
  const std::vector<Case> table = {
      {"with system audio: the mix", true, true, true, true, "mix"},
      {"microphone only", false, false, true, true, "mic"},
      {"mix gone: the microphone", true, false, true, true, "mic"},
      {"no file left", true, false, false, true, nullptr},
      {"cache folder gone: kept for the next start", true, true, true, false, nullptr, true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_dir);
    if (c.cache_there) fs::create_directories(cache_dir);
    const std::string id = "left";
    const std::string stale = wav_bytes(36 + 8000, 8000, 8000 + 1234);
    JournalEntry e{file(id + "_mic.wav")};
    if (c.system) {
      e.system = file(id + "_sys.wav");
      e.mix = file(id + "_mix.wav");
    }
    for (auto [path, present] : {std::pair{e.mic, c.mic_on_disk}, std::pair{file(id + "_sys.wav"), c.system},
                                 std::pair{file(id + "_mix.wav"), c.system && c.mix_on_disk}}) {
      fs::remove(path);
      if (present) write(path, stale);
    }
    ASSERT_TRUE(open_journal_entry(id, e).ok());  // the lock goes with the killed run
    log::testing::Capture logs;
    recover();

    EXPECT_EQ(journal_has(id), c.entry_stays);
    if (!c.cached) {
      EXPECT_FALSE(fs::exists(cached(id)));
      continue;
    }
    const fs::path source = file(id + "_" + c.cached + ".wav");
    auto w = read_wav(source);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->data_size, 8000u + 1234u);
    EXPECT_EQ(contents(cached(id)), contents(source));
    EXPECT_TRUE(logs.contains("[Recovery] " + source.string() + ": WAV sizes set from the file length", kJournalTarget));
    EXPECT_TRUE(logs.contains("[Recovery] Session left: " + source.string() + " put in the audio cache", kJournalTarget));
    fs::remove(cached(id));
  }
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

  recover();
  EXPECT_EQ(contents(cached("s")), contents(file("s_mic.wav")));
  EXPECT_FALSE(journal_has("s"));
}

TEST_F(JournalFixture, AnExitWaitsForThePagesStopWithinBounds) {
  using std::chrono::milliseconds;
  enum class Page { Nothing, StopsAndCaches, StopsOnly, NeverStops };
  struct Case {
    const char* name;
    bool recording;
    Page page;
    ExitStopBounds bounds;
    bool asked;
  };
  const milliseconds ever{60'000};
  const std::vector<Case> table = {
      {"nothing recording: at once", false, Page::Nothing, {ever, ever}, false},
      {"the page stops and caches", true, Page::StopsAndCaches, {ever, ever}, true},
      {"the page never begins the stop", true, Page::NeverStops, {milliseconds(0), ever}, true},
      {"the page stops but caches nothing", true, Page::StopsOnly, {ever, milliseconds(0)}, true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    app = std::make_shared<tessaran::testing::FakeApp>();
    if (c.recording) {
      ASSERT_TRUE(start("s").ok);
    }
    int proceeded = 0;
    stop_recording_before_exit(state, *app, [&] { ++proceeded; }, c.bounds);
    auto asks = app->events_named(kStopRequestEvent);
    ASSERT_EQ(asks.size(), c.asked ? 1u : 0u);
    if (!c.asked) {
      EXPECT_EQ(proceeded, 1);
      EXPECT_TRUE(app->timer_periods().empty());
      continue;
    }
    EXPECT_EQ(asks[0].target, "main");
    EXPECT_EQ(proceeded, 0);
    if (c.page == Page::StopsAndCaches) {
      EXPECT_EQ(app->tick_timers(), 1u);  // still running: the exit waits
      EXPECT_EQ(proceeded, 0);
    }
    if (c.page != Page::NeverStops) {
      ASSERT_TRUE(call("stop_recording").ok);
    }
    if (c.page == Page::StopsAndCaches) {
      ASSERT_TRUE(cache_audio("s", file("s_mic.wav")).ok);
    }
    EXPECT_EQ(app->tick_timers(), 0u);
    EXPECT_EQ(proceeded, 1);
    force_stop_recording(state, *app);
  }
}

}  // namespace
}  // namespace tessaran::audio::testing
