/*
 * Brings recordings into the cache folder and keeps a JSON record beside each. CacheCopy::copy
 * fills a locked temporary, and commit then writes the record and puts the audio in place, so a
 * half-written file never bears the cached name. The record holds the account and, once
 * note_cached_recording_uploaded has run, the hash and size of the uploaded bytes, which eviction
 * compares with the file. The lock is what separates a copy in progress from a leftover that
 * remove_stale_cache_temporaries may delete.
 */
#include "audio/cache_copy.h"

#include "platform/directory_listing.h"
#include "platform/read_file.h"
#include "support/log.h"
#include "support/session_id.h"
#include "support/utf8.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <system_error>
#include <vector>

namespace tessaran {

namespace fs = std::filesystem;

namespace {

fs::path record_path(const fs::path& dir, const std::string& session_id) { return dir / (session_id + ".json"); }

// The record as a JSON object; nothing when there is none or it is not one.
std::optional<nlohmann::json> read_record(const fs::path& dir, const std::string& session_id) {
  // The id is checked before it becomes part of a path.
  if (!valid_session_id(session_id)) return std::nullopt;
  std::string text;
  if (files::read_whole_file(record_path(dir, session_id), text)) return std::nullopt;
  // Parsing without exceptions yields a discarded value for malformed text, which is not an object
  // either, so absent, unreadable and damaged records all read as nothing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

Outcome<CacheCopy> copy_failure(const std::string& why) { return Outcome<CacheCopy>::failure("Failed to copy to cache: " + why); }

// Keeps the lock together with the save it protects, so that both last until the write is finished
// or given up.
struct LockedSave {
  files::SafeSave save;
  files::FileLock lock;
};

// A save whose temporary is locked as remove_stale_cache_temporaries expects of a
// temporary being written. That start may take the temporary in the moment
// between its creation and its lock: then it is made afresh, under a new name.
Outcome<LockedSave> begin_locked_save(const fs::path& target) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto save = files::SafeSave::begin(target, files::kPrivateFile);
    if (!save) return fail(save.error());
    auto lock = files::FileLock::try_take(save->temporary());
    // Holding a lock is not enough: the file may have been removed from its path before the lock
    // was taken, so the path must still lead to the locked file. Failing to create the temporary
    // is returned at once, without another attempt.
    if (lock && lock->still_at(save->temporary())) return LockedSave{save.take(), std::move(*lock)};
  }
  return fail("the temporary cannot be locked");
}

}  // namespace

std::optional<std::string> save_in_cache_folder(const fs::path& target, std::string_view bytes) {
  auto locked = begin_locked_save(target);
  if (!locked) return locked.error();
  if (auto e = locked->save.write(bytes)) return e;
  // The lock is held until this returns, so the temporary stays protected through the commit.
  return locked->save.commit();
}

Outcome<CacheCopy> CacheCopy::copy(const AudioCache& cache, const std::string& session_id, const fs::path& source,
                                   const std::atomic<bool>& cancelled, bool through_links) {
  auto in = files::RegularFile::open(source, {.through_links = through_links});
  if (!in) return copy_failure(in.error());
  std::error_code ec;
  const auto mtime = fs::last_write_time(source, ec);
  if (ec) return copy_failure(ec.message());
  const fs::path dest = cache.dir / (session_id + ".wav");
  // The temporary does not count as a cached recording (extension "tmp"); it is
  // locked while the copy runs, so that a start meanwhile leaves it alone.
  auto locked = begin_locked_save(dest);
  if (!locked) return copy_failure(locked.error());
  files::SafeSave& save = locked->save;
  // Pieces of 1 MiB bound both the memory used and the wait before a cancellation is noticed.
  // Reads may come back short; at advances by what was read, and a read of 0 bytes ends the copy.
  std::vector<char> buffer(1 << 20);
  for (uint64_t at = 0;;) {
    if (cancelled) return copy_failure("the recording was discarded");
    auto got = in->read_at(at, buffer.data(), buffer.size());
    if (!got) return copy_failure(got.error());
    if (got.value() == 0) break;
    if (auto e = save.write(std::string_view(buffer.data(), got.value()))) return copy_failure(*e);
    at += got.value();
  }
  // The data is written out before the time is set, because a later write would refresh the
  // modification time.
  if (auto e = save.sync()) return copy_failure(*e);
  // The eviction's age rule counts from when the recording was last written.
  fs::last_write_time(save.temporary(), mtime, ec);
  if (ec) return copy_failure(ec.message());
  // The lock moves along with the save, so the temporary stays protected while the copy waits for
  // commit.
  return CacheCopy(std::move(save), std::move(locked->lock), dest, session_id, cache.dir);
}

Outcome<fs::path> CacheCopy::commit(const std::optional<std::string>& account) {
  auto failed = [](const std::string& why) { return Outcome<fs::path>::failure("Failed to copy to cache: " + why); };
  const fs::path record = record_path(dir_, session_id_);
  // The record is built afresh with the account alone. An earlier "uploaded" entry is gone with
  // it, so evict_audio_cache keeps the new recording until its own upload is noted.
  nlohmann::json j{{"account", account ? nlohmann::json(*account) : nlohmann::json(nullptr)}};
  // The record first: a cached recording never goes without its owner's name.
  if (auto e = save_in_cache_folder(record, j.dump())) return failed(*e);
  if (auto e = save_.commit()) {
    std::error_code ec;
    // The audio did not get its place, so the record just written for it is taken away again; an
    // error here is ignored in favour of the commit's own.
    fs::remove(record, ec);
    return failed(*e);
  }
  return dest_;
}

std::optional<std::string> cached_recording_account(const AudioCache& cache, const std::string& session_id) {
  auto j = read_record(cache.dir, session_id);
  if (!j) return std::nullopt;
  auto a = j->find("account");
  // A null account, as commit writes for a missing one, an empty string and another type all count
  // as no account.
  if (a == j->end() || !a->is_string() || a->get<std::string>().empty()) return std::nullopt;
  return a->get<std::string>();
}

std::optional<UploadedCopy> cached_recording_uploaded(const fs::path& dir, const std::string& session_id) {
  auto j = read_record(dir, session_id);
  if (!j) return std::nullopt;
  auto u = j->find("uploaded");
  if (u == j->end() || !u->is_object()) return std::nullopt;
  auto sha = u->find("sha256");
  auto size = u->find("sizeBytes");
  // The size must be a non-negative integer: 44 is taken, -1 and 44.0 are not. An incomplete entry
  // counts as not uploaded, which makes eviction keep the file.
  if (sha == u->end() || !sha->is_string() || size == u->end() || !size->is_number_unsigned()) return std::nullopt;
  return UploadedCopy{sha->get<std::string>(), size->get<uint64_t>()};
}

void note_cached_recording_uploaded(const AudioCache& cache, const std::string& session_id, const UploadedCopy& sent) {
  if (!valid_session_id(session_id)) return;
  std::error_code ec;
  if (!fs::exists(cache.dir / (session_id + ".wav"), ec)) return;
  // The existing record is extended, so its account survives; with no readable record a new one
  // starts with a null account.
  auto j = read_record(cache.dir, session_id).value_or(nlohmann::json{{"account", nullptr}});
  j["uploaded"] = {{"sha256", sent.sha256}, {"sizeBytes", sent.size}};
  if (auto e = files::save_whole(record_path(cache.dir, session_id), j.dump(), files::kPrivateFile))
    TLOG_WARN(kCacheTarget, "[AudioCache] Session {}: its upload not noted in the cache: {}", session_id, *e);
}

void remove_cache_record(const fs::path& dir, const std::string& session_id) {
  if (!valid_session_id(session_id)) return;
  std::error_code ec;
  // A record that does not exist is no error, and other failures are ignored too.
  fs::remove(record_path(dir, session_id), ec);
}

void remove_stale_cache_temporaries(const AudioCache& cache) {
  for (const auto& name : files::list_names(cache.dir).value_or(std::vector<std::string>{})) {
    const fs::path p = cache.dir / name;
    if (p.extension() != ".tmp") continue;
    struct stat st {};
    // lstat does not follow links, so a link or folder ending in ".tmp" is left alone.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto lock = files::FileLock::try_take(p);
    if (!lock || !lock->still_at(p)) continue;  // a copy is writing it
    std::error_code ec;
    if (fs::remove(p, ec))
      TLOG_INFO(kCacheTarget, "[AudioCache] Removed {} ({} bytes), left by a copy that did not finish",
                utf8::lossy(p.string()), uint64_t(st.st_size));
  }
}

}  // namespace tessaran
