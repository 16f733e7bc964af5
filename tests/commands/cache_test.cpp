/*
 * Checks the folder of cached recordings: what eviction deletes and keeps, how a recording is
 * copied in, and how listing, reading and removing one behave, also when the folder cannot be
 * read. The eviction rules are a table of cases: put_cached lays out files with a size, an age and
 * an upload record, and the names left afterwards are compared. The other tests mostly go through
 * the command registry. A readdir defined here makes directory reads fail on demand; it serves the
 * whole process, so its two switches have to be off again before anything else lists a folder.
 */
#include "audio/cache.h"
#include "audio/cache_copy.h"
#include "support/digest.h"
#include "commands/backend_fixture.h"
#include "support/log.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

// Directory listings of this process read through here, so that a test can make
// entries unreadable: each of the next `lost_entries` names fails with EIO (and is
// gone), and while `broken_listing` is set every read fails without moving on.
namespace {
std::atomic<int> lost_entries{0};
std::atomic<bool> broken_listing{false};
}  // namespace

// A definition in the program is found before the one in the C library, so directory reads made
// through dynamically linked libraries arrive here as well. RTLD_NEXT then looks up the definition
// this one hides.
extern "C" struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  if (broken_listing) {
    // A null result means either the end of the folder or an error, and only errno tells them
    // apart, so it is set right before returning.
    errno = EIO;
    return nullptr;
  }
  // The real read comes first and moves the stream on, so a lost entry does not turn up again at
  // the next read.
  struct dirent* e = real(dir);
  // Names that start with a dot are passed through without using up the count; otherwise "." or
  // ".." could take the failure meant for a recording.
  if (e && e->d_name[0] != '.' && lost_entries > 0) {
    --lost_entries;
    errno = EIO;
    return nullptr;
  }
  return e;
}

namespace tessaran {
namespace {

namespace fs = std::filesystem;
using testing::BackendTest;

enum class Sent { Yes, No, OtherBytes };

struct CachedFile {
  std::string name;
  size_t size;
  int age_seconds;          // negative: dated in the future
  Sent uploaded = Sent::Yes;  // as its record says (OtherBytes: of a copy cached before)
};

// The file in the cache, its record saying that it was uploaded when `sent` says so.
void put_cached(const fs::path& dir, const CachedFile& f) {
  const fs::path file = dir / f.name;
  std::ofstream(file, std::ios::binary) << std::string(f.size, 'x');
  if (f.uploaded != Sent::No) {
    // The other bytes have the same length as the file, so only the hash shows that the record
    // belongs to a different copy.
    const std::string sent = f.uploaded == Sent::Yes ? std::string(f.size, 'x') : std::string(f.size, 'y');
    note_cached_recording_uploaded(AudioCache{dir}, file.stem().string(), {sha256_hex(sent), sent.size()});
  }
  // Has to follow the write above, which stamps the file with the present time. A negative age
  // gives a time ahead of the clock.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(f.age_seconds));
}

struct EvictionCase {
  const char* label;
  std::vector<CachedFile> files;
  uint64_t limit;
  std::set<std::string> kept;
};

// BackendTest already derives from ::testing::Test, so the parameter comes in through the bare
// interface; TestWithParam would add a second Test base.
class Eviction : public BackendTest, public ::testing::WithParamInterface<EvictionCase> {};

TEST_P(Eviction, DeletesOldestOldFilesWhileOverTheLimit) {
  const auto& c = GetParam();
  for (const auto& f : c.files) put_cached(cache_dir, f);
  evict_audio_cache(cache_dir, c.limit);
  std::set<std::string> kept;
  // A record beside its recording is left out of the comparison. One whose .wav is gone is
  // counted, and as no case expects it, a record left behind by eviction fails the test.
  for (auto& e : fs::directory_iterator(cache_dir))
    if (e.path().extension() != ".json" || !fs::exists(fs::path(e.path()).replace_extension(".wav")))
      kept.insert(e.path().filename().string());
  EXPECT_EQ(kept, c.kept) << c.label;
}

// Files go oldest first until the total is no longer over the limit. In "one byte over", 601 + 400
// = 1001 exceeds 1000, so a.wav goes and 400 remain. In "stops once at or below", 1500 drops to
// exactly 1000 after old1.wav and nothing more goes. Young files stay even over the limit: "all
// young" keeps 1800 bytes, with 599 seconds still young, while 700 counts as old elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Table, Eviction,
    ::testing::Values(
        EvictionCase{"exactly at the limit", {{"a.wav", 600, 5000}, {"b.wav", 400, 4000}}, 1000, {"a.wav", "b.wav"}},
        EvictionCase{"one byte over", {{"a.wav", 601, 5000}, {"b.wav", 400, 4000}}, 1000, {"b.wav"}},
        EvictionCase{"all young", {{"a.wav", 900, 100}, {"b.wav", 900, 599}}, 1000, {"a.wav", "b.wav"}},
        EvictionCase{"stops once at or below",
                     {{"old1.wav", 500, 9000}, {"old2.wav", 500, 8000}, {"old3.wav", 500, 7000}},
                     1000,
                     {"old2.wav", "old3.wav"}},
        EvictionCase{"young skipped, older-than-young go first",
                     {{"young.wav", 800, 10}, {"old.wav", 300, 700}, {"older.wav", 300, 900}},
                     1000,
                     {"young.wav"}},
        EvictionCase{"future file sorts last and goes as old",
                     {{"future.wav", 800, -3600}, {"young.wav", 800, 30}},
                     1000,
                     {"young.wav"}},
        EvictionCase{"only .wav counts",
                     {{"x.WAV", 5000, 9000}, {".wav", 5000, 9000}, {"x.wav.tmp", 5000, 9000}, {"a.wav", 900, 9000}},
                     1000,
                     {"x.WAV", ".wav", "x.wav.tmp", "a.wav"}},
        // The oldest waits for its account's next sign-in: it stays, the uploaded go.
        EvictionCase{"not yet uploaded stays",
                     {{"waiting.wav", 800, 9000, Sent::No}, {"sent.wav", 800, 8000}, {"young.wav", 100, 10}},
                     1000,
                     {"waiting.wav", "young.wav"}},
        EvictionCase{"cached again after its upload stays",
                     {{"again.wav", 800, 9000, Sent::OtherBytes}, {"sent.wav", 800, 8000}},
                     1000,
                     {"again.wav"}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "one byte over" becomes
      // one_byte_over. Labels must still differ after this change.
      std::string n = info.param.label;
      std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return n;
    });

TEST_F(BackendTest, EvictionLogsWhatItDeletesAndAnUnreadableFolder) {
  log::testing::Capture logs;
  put_cached(cache_dir, {"a.wav", 20, 3600});
  put_cached(cache_dir, {"b.wav", 20, 3600, Sent::No});
  // The two files make 40 bytes against a limit of 10. Deleting a.wav leaves 20, still over, yet
  // b.wav stays because it has no upload record, and the log says so.
  evict_audio_cache(cache_dir, 10);
  EXPECT_TRUE(logs.contains("[AudioCache] Evicted " + (cache_dir / "a.wav").string() + " (20 bytes)", kCacheTarget));
  EXPECT_TRUE(logs.contains("[AudioCache] Kept " + (cache_dir / "b.wav").string() + ": not yet uploaded", kCacheTarget));
  EXPECT_FALSE(fs::exists(cache_dir / "a.json"));
  evict_audio_cache(root / "missing", 10);
  EXPECT_TRUE(logs.contains("[AudioCache] Eviction error: Failed to read cache dir: ", kCacheTarget));
}

TEST_F(BackendTest, CacheAudioCopiesKeepsTimeAndReplaces) {
  log::testing::Capture logs;
  auto src = root / "rec_mic.wav";
  write_file(src, "RIFF-first");
  // Two hours back, so that the equal time checked on the copy can only come from the source and
  // not from the moment of copying.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(src, old);
  auto r = call("cache_audio", {{"sessionId", "s1"}, {"sourcePath", src.string()}});
  ASSERT_TRUE(r.ok) << r.body;
  auto dest = cache_dir / "s1.wav";
  EXPECT_EQ(r.value(), dest.string());
  EXPECT_EQ(read_file(dest), "RIFF-first");
  EXPECT_EQ(fs::last_write_time(dest), old);
  EXPECT_TRUE(logs.contains("[AudioCache] Cached " + src.string() + " -> " + dest.string(), kCacheTarget));

  write_file(src, "RIFF-second");
  ASSERT_TRUE(call("cache_audio", {{"sessionId", "s1"}, {"sourcePath", src.string()}}).ok);
  EXPECT_EQ(read_file(dest), "RIFF-second");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(cache_dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Beside the copy, its record (of no account: nobody is signed in).
  EXPECT_EQ(names, (std::vector<std::string>{"s1.json", "s1.wav"}));
  EXPECT_EQ(call("list_cached_sessions").value().get<std::vector<std::string>>(), std::vector<std::string>{"s1"});
}

TEST_F(BackendTest, CacheAudioRefusals) {
  auto missing = call("cache_audio", {{"sessionId", "s1"}, {"sourcePath", (root / "nope.wav").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "Failed to copy to cache: No such file or directory");
  auto src = root / "r.wav";
  write_file(src, "x");
  for (const char* id : {"a/b", "a\\b", "c:d", "", "x\ny", "..", "../x"}) {
    auto r = call("cache_audio", {{"sessionId", id}, {"sourcePath", src.string()}});
    EXPECT_FALSE(r.ok) << id;
    EXPECT_EQ(r.body, "Invalid session id for the audio cache") << id;
  }
  // Covers the missing source as well as the bad ids: a refused call leaves neither a partial copy
  // nor a record.
  EXPECT_TRUE(fs::is_empty(cache_dir));
  auto no_arg = call("cache_audio", {{"sessionId", "s"}});
  EXPECT_FALSE(no_arg.ok);
}

TEST_F(BackendTest, ListEvictAndBytes) {
  for (const char* n : {"a.b.wav", "x.WAV", "x.wav.tmp", ".wav", "s2.wav"}) write_file(cache_dir / n, "d");
  auto list = call("list_cached_sessions");
  ASSERT_TRUE(list.ok);
  auto ids = list.value().get<std::vector<std::string>>();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a.b", "s2"}));

  std::string all;
  // Every byte value once: a value above 127 that came out negative, or a zero that ended the data
  // early, would show up.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  write_file(cache_dir / "s3.wav", all);
  auto bytes = call("get_cached_audio_bytes", {{"sessionId", "s3"}});
  ASSERT_TRUE(bytes.ok);
  auto arr = bytes.value();
  ASSERT_EQ(arr.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(arr[i].get<int>(), i);
  // An unknown session and an id that is not allowed both answer null, not an error, even though
  // ../s3 resembles a recording that exists.
  EXPECT_EQ(call("get_cached_audio_bytes", {{"sessionId", "none"}}).body, "null");
  EXPECT_EQ(call("get_cached_audio_bytes", {{"sessionId", "../s3"}}).body, "null");
  EXPECT_EQ(bytes_to_json_array({}), "[]");
  EXPECT_EQ(bytes_to_json_array({7}), "[7]");
  EXPECT_EQ(bytes_to_json_array({255, 0, 10, 99, 100}), "[255,0,10,99,100]");

  log::testing::Capture logs;
  EXPECT_EQ(call("evict_cached_audio", {{"sessionId", "s2"}}).body, "true");
  EXPECT_TRUE(logs.contains("[AudioCache] Evicted stale cache for session s2",
                            "tessaran_desktop_lib::commands::cache_commands"));
  // The first call removed the file, so the second finds nothing to delete and reports false
  // without failing.
  EXPECT_EQ(call("evict_cached_audio", {{"sessionId", "s2"}}).body, "false");
  fs::remove_all(cache_dir);
  EXPECT_EQ(call("list_cached_sessions").body, "[]");
}

TEST_F(BackendTest, ListSkipsEntriesThatCannotBeRead) {
  for (const char* n : {"a.wav", "b.wav", "c.wav", "d.wav"}) write_file(cache_dir / n, "d");
  lost_entries = 1;  // the first entry read, whichever it is
  auto listed = call("list_cached_sessions").value().get<std::vector<std::string>>();
  // Proves that the failure really happened during the listing; three names out of four would mean
  // little otherwise.
  EXPECT_EQ(lost_entries, 0);
  EXPECT_EQ(listed.size(), 3u) << nlohmann::json(listed).dump();
  for (const auto& id : listed) EXPECT_TRUE(id == "a" || id == "b" || id == "c" || id == "d") << id;

  // A listing that fails at every read ends with what it has.
  broken_listing = true;
  auto broken = call("list_cached_sessions");
  // Switched off before the expectation, since TearDown also has to list the folder in order to
  // remove it.
  broken_listing = false;
  EXPECT_EQ(broken.body, "[]");
}

}  // namespace
}  // namespace tessaran
