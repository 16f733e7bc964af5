#include "audio/recording_recovery.h"

#include "audio/cache_copy.h"
#include "audio/recording.h"
#include "audio/recording_files.h"
#include "audio/wav.h"
#include "support/log.h"
#include "support/utf8.h"

#include <system_error>

namespace tessaran::audio {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The file made whole where its writer never finished; false when it is not a
// recording of this program (or is gone).
bool whole(const fs::path& p) {
  if (!present(p)) return false;
  auto repaired = repair_wav_sizes(p);
  if (!repaired) {
    TLOG_WARN(kJournalTarget, "[Recovery] {}: {}", utf8::lossy(p.string()), repaired.error());
    return false;
  }
  if (repaired.value())
    TLOG_INFO(kJournalTarget, "[Recovery] {}: WAV sizes set from the file length", utf8::lossy(p.string()));
  return true;
}

// The session's files made whole and the best of them cached, by the owner that
// now holds the entry.
std::optional<RecoveredRecording> cache_left_recording(RecordingOwner& owner, const JournalEntry& e) {
  const RecordingFileNames names = recording_file_names(e.folder, e.session_id);
  const bool mix = whole(names.mix);
  whole(names.system);  // made whole beside the others; never the cached one
  const bool mic = whole(names.mic);
  if (!mix && !mic) {
    TLOG_WARN(kJournalTarget, "[Recovery] Session {}: no recording file left to recover", e.session_id);
    owner.abandon(e.session_id);
    return std::nullopt;
  }
  const fs::path& source = mix ? names.mix : names.mic;
  auto cached = owner.cache(e.session_id, source, std::nullopt, /*through_links=*/false);
  if (!cached) {
    TLOG_ERROR(kJournalTarget, "[Recovery] Session {}: {} (tried again at the next start)", e.session_id, cached.error());
    return std::nullopt;
  }
  TLOG_INFO(kJournalTarget, "[Recovery] Session {}: {} put in the audio cache as {} for upload", e.session_id,
            utf8::lossy(source.string()), utf8::lossy(cached.value().string()));
  std::error_code ec;
  const uint64_t size = fs::file_size(cached.value(), ec);
  return RecoveredRecording{e.session_id, e.account, e.started_at_ms, ec || size < 44 ? 0 : (size - 44) / 32};
}

}  // namespace

std::vector<RecoveredRecording> recover_unfinished_recordings(RecordingOwner& owner, const AudioCache& cache) {
  remove_stale_cache_temporaries(cache);
  std::vector<RecoveredRecording> out;
  const std::vector<std::string> ids = journal_session_ids();
  for (const std::string& id : ids) {
    // Held: the recording runs (or waits for the cache) in a copy of the program.
    auto taken = take_journal_entry(id);
    if (!taken) continue;
    if (owner.handed_on(taken->key, ids)) {
      const auto error = remove_journal_entry(id);
      TLOG_INFO(kJournalTarget, "[Recovery] Session {}: its journal entry was handed on by an earlier start{}", id,
                error ? " and still cannot be removed (" + *error + "); left alone" : "; removed now");
      continue;
    }
    TLOG_INFO(kJournalTarget, "[Recovery] Session {}: recording left unfinished by an earlier run", id);
    JournalEntry entry;
    if (taken->entry) {
      entry = *taken->entry;
    } else {
      TLOG_WARN(kJournalTarget, "[Recovery] Session {}: its journal entry {}; looking for its files in {}", id, taken->unread,
                utf8::lossy(recordings_dir().string()));
      entry = {recordings_dir(), id, std::nullopt, 0};
      // Rewritten, so that a failed copy is tried again from a readable entry.
      if (auto rewritten = write_journal_entry(entry)) taken->lock = rewritten.take();
    }
    owner.adopt(entry, std::move(taken->lock));
    if (auto r = cache_left_recording(owner, entry)) out.push_back(std::move(*r));
  }
  return out;
}

std::optional<RecoveredRecording> recover_stopped_recording(RecordingOwner& owner, const std::string& session_id) {
  auto entry = owner.entry_of(session_id);
  if (!entry || owner.stage(session_id) != RecordingStage::Stopped) return std::nullopt;
  return cache_left_recording(owner, *entry);
}

}  // namespace tessaran::audio
