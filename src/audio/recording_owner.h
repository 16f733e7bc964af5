// The one owner of the life of every recording this process knows: running →
// stopped, not yet cached → cached | discarded, with the recording's journal entry
// and its lock (recording_journal.h). The exit, the recovery, the cache copy, the
// discard and the uploads ask it instead of inferring the state from the files.
#pragma once

#include "audio/recording_journal.h"
#include "state.h"
#include "support/outcome.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::audio {

enum class RecordingStage { Running, Stopped, Cached, Discarded };

// A recording that no stop handed on, put in the cache by the recovery.
struct RecoveredRecording {
  std::string session_id;
  std::optional<std::string> account;  // who recorded it, when known
  int64_t started_at_ms = 0;           // 0 when not known
  uint64_t duration_ms = 0;            // of the cached file
};

class RecordingOwner {
 public:
  explicit RecordingOwner(std::shared_ptr<const AudioCache> cache) : cache_(std::move(cache)) {}
  RecordingOwner(const RecordingOwner&) = delete;
  RecordingOwner& operator=(const RecordingOwner&) = delete;

  // A recording starts: its entry is written and locked first. When it cannot be,
  // a warning and its text; the recording goes on, and the exit waits for it all
  // the same.
  std::optional<std::string> began(const JournalEntry& entry);
  // Its capture has ended (a stop, a force-stop, the program's end).
  void stopped(const std::string& session_id);
  // A recording an earlier run left, with its entry's lock: stopped, not cached.
  void adopt(const JournalEntry& entry, files::FileLock lock);

  // Copies `source` into the cache as the session's. Refused for a discarded
  // session; a discard during the copy leaves nothing in the cache. Once cached,
  // its entry and lock go, and the cache's record names the recording's account
  // (`fallback_account` for a recording this process does not know). The cache
  // file, or the error text; once a copy has failed, the exit no longer waits for
  // the recording (its entry keeps it for the next start).
  // `through_links` false: a link at `source` is refused.
  Outcome<std::filesystem::path> cache(const std::string& session_id, const std::filesystem::path& source,
                                       const std::optional<std::string>& fallback_account, bool through_links = true);

  // The user threw the recording away: whatever its stage, from now on nothing of
  // it is cached or uploaded by this process; its entry, its files in
  // `recordings_folder` and its cached copy go. The files removed, or the error
  // text of the first that could not be (the others are still tried).
  Outcome<std::vector<std::filesystem::path>> discard(const std::string& session_id,
                                                      const std::filesystem::path& recordings_folder);

  // A recording with nothing left to keep: its entry and lock go, no file is
  // touched, and nothing of it is cached from now on.
  void abandon(const std::string& session_id);

  std::optional<RecordingStage> stage(const std::string& session_id) const;
  bool discarded(const std::string& session_id) const;
  // The sessions whose recording runs, or has stopped and is not yet cached.
  std::vector<std::string> unfinished() const;
  // Of those, the ones an exit waits for: all but those whose copy into the cache
  // has failed.
  std::vector<std::string> awaited() const;
  // The unfinished ones not given out before: what an ending program leaves for
  // the next start.
  std::vector<std::string> take_left_at_exit();

  // Whether an entry with this journal_entry_key was handed on before but could
  // not be removed (journal_handed_on.h); `entries` are the sessions with an
  // entry now, the record keeps only the keys of those entries as they are.
  bool handed_on(const std::string& key, const std::vector<std::string>& entries);
  // Whose recording it is: as it began or was adopted, else the cache's record;
  // nothing when not known.
  std::optional<std::string> account_of(const std::string& session_id) const;
  // The journal entry it began or was adopted with.
  std::optional<JournalEntry> entry_of(const std::string& session_id) const;

  // The recovered recordings the user is to be told of, each given out once.
  void note_recovered(const std::vector<RecoveredRecording>& recovered);
  std::vector<RecoveredRecording> take_recovered();

 private:
  struct Life {
    RecordingStage stage = RecordingStage::Stopped;
    std::optional<JournalEntry> entry;
    std::optional<files::FileLock> lock;
    bool copy_failed = false;
    bool left_told = false;
    // Set by a discard: a copy in progress stops.
    std::shared_ptr<std::atomic<bool>> discarding = std::make_shared<std::atomic<bool>>(false);
  };
  // Runs, or has stopped and is not yet cached.
  static bool is_unfinished(const Life& life) {
    return life.stage == RecordingStage::Running || (life.stage == RecordingStage::Stopped && life.entry);
  }
  // The entry goes; one that cannot be removed is noted as handed on.
  void retire_entry(const std::string& session_id);

  mutable std::mutex mutex_;
  std::map<std::string, Life> lives_;
  std::vector<RecoveredRecording> untold_;
  std::shared_ptr<const AudioCache> cache_;
};

}  // namespace tessaran::audio
