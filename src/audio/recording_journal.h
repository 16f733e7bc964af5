// The journal of the recordings that have not reached the audio cache: one entry
// per session in app_folders::recording_journal_folder(), "{sessionId}.json",
// naming the recordings folder, the account that recorded and when it began. The
// file names come from recording_file_names; an entry names no file itself.
//
// An entry is locked before it appears (its temporary is locked, then renamed
// into place) and stays locked by the recording's owner (recording_owner.h) until
// the recording is cached or discarded. An entry nobody holds is one that an
// earlier run left behind. An entry names only the program's own recordings
// folder (app_folders::recordings_folder(), by its real path): one naming any
// other folder, or a link out of it, is not read as an entry.
#pragma once

#include "platform/file_lock.h"
#include "support/outcome.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::audio {

inline constexpr const char* kJournalTarget = "tessaran_desktop_lib::audio::recording_journal";

struct JournalEntry {
  std::filesystem::path folder;  // the recordings folder the files are in
  std::string session_id;
  std::optional<std::string> account;  // who recorded it; nothing when not known
  int64_t started_at_ms = 0;           // wall clock, milliseconds since 1970
};

// Writes the entry and locks it before it becomes visible; the lock (held as long
// as it lives), or the error text.
Outcome<files::FileLock> write_journal_entry(const JournalEntry& entry);

// The sessions that have an entry, in directory order.
std::vector<std::string> journal_session_ids();

struct TakenEntry {
  // Nothing when the entry cannot be read (empty, cut short, not an entry of a
  // journal, not a file) or names another folder than the recordings folder...
  std::optional<JournalEntry> entry;
  std::string unread;  // ...and why
  std::string key;     // journal_entry_key of what it held when taken
  files::FileLock lock;
};
// The session's entry when no one holds it: locked now, and read. Nothing when
// another holder has it or it is gone.
std::optional<TakenEntry> take_journal_entry(const std::string& session_id);

bool journal_has(const std::string& session_id);

// Removes the session's entry (its lock, if held, is let go afterwards): the
// system's text when it is still there.
std::optional<std::string> remove_journal_entry(const std::string& session_id);

// What tells one entry from any other: its session id and the SHA-256 of its
// bytes as they are now (of none when it cannot be read).
std::string journal_entry_key(const std::string& session_id);

}  // namespace tessaran::audio
