/*
 * Tracks each session's recording in a map guarded by one mutex and decides what may still happen
 * to its files. A recording enters through began or, when left by an earlier run, through adopt;
 * cache and discard then compete to end it. The long copy runs without the mutex, but its commit
 * and the discard both happen under it, so whichever comes second sees the other's result. The
 * journal entry is removed before its lock is let go, so no other process can take it in between.
 */
#include "audio/recording_owner.h"

#include "audio/cache.h"
#include "audio/cache_copy.h"
#include "audio/journal_handed_on.h"
#include "audio/recording_files.h"
#include "support/log.h"
#include "support/session_id.h"
#include "support/utf8.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tessaran::audio {

namespace fs = std::filesystem;

// The new life replaces any older one of the same session, a discarded one included, so a session
// recorded again can be cached again. If the write fails, the life has an entry but no lock and
// still counts as unfinished.
std::optional<std::string> RecordingOwner::began(const JournalEntry& entry) {
  Life life;
  life.stage = RecordingStage::Running;
  life.entry = entry;
  auto lock = write_journal_entry(entry);
  std::optional<std::string> error;
  if (lock) {
    life.lock.emplace(lock.take());
  } else {
    error = lock.error();
    TLOG_WARN(kJournalTarget, "Recording journal entry for session {} not written: {}", entry.session_id, *error);
  }
  std::lock_guard g(mutex_);
  lives_[entry.session_id] = std::move(life);
  return error;
}

// Called with mutex_ held, which also guards the read, change and save of the handed-on record.
// The key is taken from the entry still on disk, so it matches what a later start will read there.
void RecordingOwner::retire_entry(const std::string& session_id) {
  const auto error = remove_journal_entry(session_id);
  if (!error) return;
  auto keys = handed_on_entries(cache_->dir);
  keys.insert(journal_entry_key(session_id));
  if (auto e = save_handed_on_entries(cache_->dir, keys))
    TLOG_ERROR(kJournalTarget, "Recording journal entry for session {} not removed ({}), nor noted as handed on: {}",
               session_id, *error, *e);
  else
    TLOG_WARN(kJournalTarget, "Recording journal entry for session {} not removed ({}): noted as handed on in {}",
              session_id, *error, utf8::lossy((cache_->dir / kHandedOnFile).string()));
}

bool RecordingOwner::handed_on(const std::string& key, const std::vector<std::string>& entries) {
  std::lock_guard g(mutex_);
  auto keys = handed_on_entries(cache_->dir);
  const bool found = keys.count(key) > 0;
  // An entry removed since (the folder writable again), or replaced, leaves the record.
  const size_t before = keys.size();
  // A key is the session id, a space and the hash. It is dropped when that id has no entry now or
  // the entry's bytes hash differently; the answer for `key` was settled before this pruning.
  std::erase_if(keys, [&](const std::string& k) {
    const std::string id = k.substr(0, k.find(' '));
    return std::find(entries.begin(), entries.end(), id) == entries.end() || journal_entry_key(id) != k;
  });
  if (keys.size() != before) save_handed_on_entries(cache_->dir, keys);
  return found;
}

void RecordingOwner::stopped(const std::string& session_id) {
  std::lock_guard g(mutex_);
  auto it = lives_.find(session_id);
  // Only a running recording moves on: a late call must not bring a discarded or cached one back
  // to stopped.
  if (it != lives_.end() && it->second.stage == RecordingStage::Running) it->second.stage = RecordingStage::Stopped;
}

void RecordingOwner::adopt(const JournalEntry& entry, files::FileLock lock) {
  std::lock_guard g(mutex_);
  Life& life = lives_[entry.session_id];
  // A discard outlasts adoption: the entry is retired while the `lock` parameter still holds it. A
  // session not seen before gets a new life, whose default stage is Stopped, and passes this test.
  if (life.stage == RecordingStage::Discarded) {
    retire_entry(entry.session_id);
    return;
  }
  life.stage = RecordingStage::Stopped;
  life.entry = entry;
  life.lock.emplace(std::move(lock));
}

Outcome<fs::path> RecordingOwner::cache(const std::string& session_id, const fs::path& source,
                                        const std::optional<std::string>& fallback_account, bool through_links) {
  using Out = Outcome<fs::path>;
  if (!valid_session_id(session_id)) return Out::failure("Invalid session id for the audio cache");
  std::shared_ptr<std::atomic<bool>> discarding;
  {
    std::lock_guard g(mutex_);
    // An unknown session gets a life here without an entry, which is_unfinished leaves out, so a
    // failed copy of it never holds up the exit.
    Life& life = lives_[session_id];
    if (life.stage == RecordingStage::Discarded) return Out::failure("Failed to copy to cache: the recording was discarded");
    // The shared flag lets the copy notice a discard without taking the mutex.
    discarding = life.discarding;
  }
  auto copy = CacheCopy::copy(*cache_, session_id, source, *discarding, through_links);
  // Committed under the lock: a discard either comes first and the copy goes, or
  // comes after and finds the cached file to remove.
  std::lock_guard g(mutex_);
  // Looked up and checked again, since the stage may have changed while the mutex was free during
  // the copy.
  Life& life = lives_[session_id];
  if (life.stage == RecordingStage::Discarded) return Out::failure("Failed to copy to cache: the recording was discarded");
  if (!copy) {
    life.copy_failed = true;
    return Out::failure(copy.error());
  }
  // A known entry decides even when it names no account; the fallback serves only a life without
  // an entry.
  const std::optional<std::string> account = life.entry ? life.entry->account : fallback_account;
  auto cached = copy->commit(account);
  life.copy_failed = !cached;
  if (!cached) return cached;
  // A copy made while the recording still runs does not finish it: stage, entry and lock stay
  // until a copy after the stop succeeds.
  if (life.stage != RecordingStage::Running) {
    life.stage = RecordingStage::Cached;
    if (life.lock) retire_entry(session_id);
    life.lock.reset();
  }
  return cached;
}

Outcome<std::vector<fs::path>> RecordingOwner::discard(const std::string& session_id, const fs::path& recordings_folder) {
  using Out = Outcome<std::vector<fs::path>>;
  if (!valid_session_id(session_id)) return Out::failure("Invalid session id for the recording files");
  std::optional<files::FileLock> lock;
  {
    std::lock_guard g(mutex_);
    Life& life = lives_[session_id];
    if (life.stage == RecordingStage::Running) return Out::failure("This session is still being recorded");
    life.stage = RecordingStage::Discarded;
    *life.discarding = true;
    // Moved out so that the lock lasts until this function returns, past the deletion of the WAV
    // files. A moved-from optional still holds a value, hence the reset.
    lock = std::move(life.lock);
    life.lock.reset();
    // A copy about to commit waits for this lock and then finds the discard.
    retire_entry(session_id);
    if (auto cached = cache_file_path(*cache_, session_id)) {
      std::error_code ec;
      if (fs::remove(*cached, ec))
        TLOG_INFO(kCacheTarget, "[AudioCache] Evicted discarded recording of session {}", session_id);
    }
    remove_cache_record(cache_->dir, session_id);
  }
  return delete_recording_files(recordings_folder, session_id);
}

// Unlike discard, this does not refuse a running recording.
void RecordingOwner::abandon(const std::string& session_id) {
  std::lock_guard g(mutex_);
  Life& life = lives_[session_id];
  life.stage = RecordingStage::Discarded;
  *life.discarding = true;
  retire_entry(session_id);
  life.lock.reset();
}

std::optional<RecordingStage> RecordingOwner::stage(const std::string& session_id) const {
  std::lock_guard g(mutex_);
  auto it = lives_.find(session_id);
  if (it == lives_.end()) return std::nullopt;
  return it->second.stage;
}

bool RecordingOwner::discarded(const std::string& session_id) const {
  // An unknown session has no stage, which compares unequal to Discarded and gives false.
  return stage(session_id) == RecordingStage::Discarded;
}

std::vector<std::string> RecordingOwner::unfinished() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, life] : lives_)
    if (is_unfinished(life)) out.push_back(id);
  return out;
}

std::vector<std::string> RecordingOwner::awaited() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> out;
  // A failed copy excuses only a stopped recording; a running one is awaited whatever happened to
  // an earlier copy.
  for (const auto& [id, life] : lives_)
    if (is_unfinished(life) && !(life.stage == RecordingStage::Stopped && life.copy_failed)) out.push_back(id);
  return out;
}

std::vector<std::string> RecordingOwner::take_left_at_exit() {
  std::lock_guard g(mutex_);
  std::vector<std::string> out;
  // The told mark is set only for unfinished recordings, because the stage is tested first; a
  // second call leaves out those already given.
  for (auto& [id, life] : lives_)
    if (is_unfinished(life) && !std::exchange(life.left_told, true)) out.push_back(id);
  return out;
}

std::optional<std::string> RecordingOwner::account_of(const std::string& session_id) const {
  {
    std::lock_guard g(mutex_);
    auto it = lives_.find(session_id);
    // A known entry without an account answers "not known" here, without asking the cache's
    // record.
    if (it != lives_.end() && it->second.entry) return it->second.entry->account;
  }
  return cached_recording_account(*cache_, session_id);
}

std::optional<JournalEntry> RecordingOwner::entry_of(const std::string& session_id) const {
  std::lock_guard g(mutex_);
  auto it = lives_.find(session_id);
  if (it == lives_.end()) return std::nullopt;
  return it->second.entry;
}

void RecordingOwner::note_recovered(const std::vector<RecoveredRecording>& recovered) {
  std::lock_guard g(mutex_);
  untold_.insert(untold_.end(), recovered.begin(), recovered.end());
}

std::vector<RecoveredRecording> RecordingOwner::take_recovered() {
  std::lock_guard g(mutex_);
  return std::exchange(untold_, {});
}

}  // namespace tessaran::audio
