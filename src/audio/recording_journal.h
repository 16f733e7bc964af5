// The recordings whose audio has not reached the audio cache, one entry per
// session in app_folders::recording_journal_folder(): written when a recording
// starts, locked while it runs, and gone once its file is cached. An entry that
// an earlier run left behind marks a recording no stop handed on (the program was
// killed, or ended mid-recording): the next start repairs its files and caches
// it, so that the upload at sign-in sends it and its transcript can be rebuilt.
#pragma once

#include "platform/file_lock.h"
#include "state.h"
#include "support/outcome.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tessaran::audio {

inline constexpr const char* kJournalTarget = "tessaran_desktop_lib::audio::recording_journal";

// The files of a recording as its entry names them.
struct JournalEntry {
  std::filesystem::path mic;
  std::optional<std::filesystem::path> system, mix;  // with system audio
};

// Writes the session's entry and locks it for as long as the lock lives (the
// recording's life); the lock, or the error text.
Outcome<files::FileLock> open_journal_entry(const std::string& session_id, const JournalEntry& entry);

// Whether the session's recording is still waiting for the cache.
bool journal_has(const std::string& session_id);

// The session's recording was thrown away: its entry goes, so that no start
// recovers it.
void forget_recording(const std::string& session_id);

// Copies a recording into the cache as the session's (copy_into_cache); once it
// is there the session's entry is done with. The cache file, or the error text.
Outcome<std::filesystem::path> cache_recording(const AudioCache& cache, const std::string& session_id,
                                               const std::filesystem::path& source);

// At start-up, for every entry that no running recording holds: the sizes of its
// files set from their length where the writer never finished, then the mixed
// file (else the microphone's) into the cache. An entry whose copy fails stays
// for the next start. Logs what it recovered.
void recover_unfinished_recordings(const AudioCache& cache);

}  // namespace tessaran::audio
