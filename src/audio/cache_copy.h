// The copy of a recording into the audio cache, and the cache's record of whose
// recording a cached file is ("{sessionId}.json" beside "{sessionId}.wav"; it is
// not a cached recording itself). A copy is written to a locked temporary beside
// the cache file and appears only when committed; a temporary no copy holds is
// one a killed run left, and the next start removes it.
#pragma once

#include "platform/file_lock.h"
#include "platform/safe_save.h"
#include "state.h"
#include "support/outcome.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

class CacheCopy {
 public:
  // Copies the regular file `source` whole for the session, keeping its
  // modification time; `cancelled` is looked at between pieces; `through_links`
  // false refuses a link at `source`. The error text "Failed to copy to cache: {}".
  static Outcome<CacheCopy> copy(const AudioCache& cache, const std::string& session_id,
                                 const std::filesystem::path& source, const std::atomic<bool>& cancelled,
                                 bool through_links = true);
  CacheCopy(CacheCopy&&) noexcept = default;
  CacheCopy& operator=(CacheCopy&&) noexcept = default;
  // An uncommitted copy leaves nothing behind.
  ~CacheCopy() = default;

  // Puts the copy in place with the record of `account`: the cache file, or the
  // error text "Failed to copy to cache: {}".
  Outcome<std::filesystem::path> commit(const std::optional<std::string>& account);

 private:
  CacheCopy(files::SafeSave save, files::FileLock lock, std::filesystem::path dest, std::string session_id,
            std::filesystem::path dir)
      : save_(std::move(save)), lock_(std::move(lock)), dest_(std::move(dest)), session_id_(std::move(session_id)),
        dir_(std::move(dir)) {}
  files::SafeSave save_;
  files::FileLock lock_;
  std::filesystem::path dest_;
  std::string session_id_;
  std::filesystem::path dir_;
};

// Whose the session's cached recording is: the account of its record; nothing
// without a record (cached before records were kept) or an account.
std::optional<std::string> cached_recording_account(const AudioCache& cache, const std::string& session_id);

// What of the session's cached recording reached the backend, as its record says.
struct UploadedCopy {
  std::string sha256;
  uint64_t size = 0;
};
std::optional<UploadedCopy> cached_recording_uploaded(const std::filesystem::path& dir, const std::string& session_id);
// Notes in the record that these bytes reached the backend; a copy cached again
// gets a record without it. Nothing is written for a recording no longer cached.
void note_cached_recording_uploaded(const AudioCache& cache, const std::string& session_id, const UploadedCopy& sent);

// The record of the session's cached recording goes with it.
void remove_cache_record(const std::filesystem::path& dir, const std::string& session_id);

// Removes the temporaries that no copy holds. Logs what it removed.
void remove_stale_cache_temporaries(const AudioCache& cache);

// Writes `target`, a file of the cache's folder, whole (files::save_whole) through
// a temporary that remove_stale_cache_temporaries leaves alone: the system's text
// on failure.
std::optional<std::string> save_in_cache_folder(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tessaran
