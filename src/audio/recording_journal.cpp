/*
 * Keeps one JSON file per session on disk and uses a file lock to tell a live recording's entry
 * from one left behind. Writing goes through a locked temporary that is renamed into place; taking
 * locks the entry first and then reads it, so the contents belong to the lock's holder. Reading is
 * strict about the session and the folder, because the result tells later code where to find a
 * recording. An entry that cannot be parsed is still handed over, with its lock, the reason and a
 * key of its bytes.
 */
#include "audio/recording_journal.h"

#include "audio/recording_files.h"
#include "platform/app_folders.h"
#include "platform/directory_listing.h"
#include "platform/private_files.h"
#include "platform/read_file.h"
#include "platform/safe_save.h"
#include "support/digest.h"
#include "support/session_id.h"
#include "support/utf8.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tessaran::audio {

namespace fs = std::filesystem;

namespace {

fs::path entry_path(const std::string& session_id) {
  return app_folders::recording_journal_folder() / (session_id + ".json");
}

constexpr const char* kUnreadable = "cannot be read";

// `folder` by its real path when that is the recordings folder's.
std::optional<fs::path> own_recordings_folder(const fs::path& folder) {
  std::error_code ec;
  // Both sides are resolved to real paths before comparing, so links and ".." cannot make two
  // folders look alike or different. A folder that does not exist fails to resolve and is refused.
  fs::path real = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path own = fs::canonical(app_folders::recordings_folder(), ec);
  if (ec || real != own) return std::nullopt;
  return real;
}

// The entry of `session_id` as written; an entry of an earlier version, which
// named the microphone's file, gives its folder when the file has the session's
// name. Why not for anything else, or for a folder not the recordings folder.
Outcome<JournalEntry> parse_entry(const std::string& session_id, const std::string& text) {
  // Exceptions are off: malformed text gives a discarded value, which fails the object test below
  // just as an array or a number does.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return fail(kUnreadable);
  JournalEntry e;
  e.session_id = session_id;
  if (auto f = j.find("folder"); f != j.end() && f->is_string()) {
    auto id = j.find("sessionId");
    // The id inside must match the one in the file name, so an entry copied or renamed to another
    // session is refused.
    if (id == j.end() || !id->is_string() || id->get<std::string>() != session_id) return fail(kUnreadable);
    e.folder = f->get<std::string>();
  } else if (auto mic = j.find("micPath"); mic != j.end() && mic->is_string()) {
    const fs::path p = mic->get<std::string>();
    // For session abc, "/data/rec/abc_mic.wav" gives the folder "/data/rec"; any other file name
    // is refused.
    if (p.filename() != recording_file_names({}, session_id).mic.filename()) return fail(kUnreadable);
    e.folder = p.parent_path();
  } else {
    return fail(kUnreadable);
  }
  // Tested before the path is resolved, since a relative one would be resolved against the working
  // directory.
  if (!e.folder.is_absolute()) return fail(kUnreadable);
  auto own = own_recordings_folder(e.folder);
  if (!own) return fail("names " + utf8::lossy(e.folder.string()) + ", which is not the recordings folder");
  e.folder = std::move(*own);
  // Account and start time are optional: a missing, empty or wrongly typed value leaves no account
  // or a start of 0, and the entry still counts.
  if (auto a = j.find("account"); a != j.end() && a->is_string() && !a->get<std::string>().empty())
    e.account = a->get<std::string>();
  if (auto t = j.find("startedAt"); t != j.end() && t->is_number_integer()) e.started_at_ms = t->get<int64_t>();
  return e;
}

}  // namespace

Outcome<files::FileLock> write_journal_entry(const JournalEntry& entry) {
  if (!valid_session_id(entry.session_id)) return fail("invalid session id");
  files::create_private_folders(app_folders::recording_journal_folder());
  nlohmann::json j{{"folder", entry.folder.string()},
                   {"sessionId", entry.session_id},
                   {"account", entry.account ? nlohmann::json(*entry.account) : nlohmann::json(nullptr)},
                   {"startedAt", entry.started_at_ms}};
  auto save = files::SafeSave::begin(entry_path(entry.session_id), files::kPrivateFile);
  if (!save) return fail(save.error());
  // Locked before the rename: no start of another process finds it unheld.
  auto lock = files::FileLock::try_take(save->temporary());
  if (!lock) return fail("the journal entry cannot be locked");
  // Bytes that are not valid UTF-8, in the folder for example, are replaced; the default handler
  // would throw here instead.
  if (auto e = save->write(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return fail(*e);
  if (auto e = save->commit()) return fail(*e);
  return std::move(*lock);
}

std::vector<std::string> journal_session_ids() {
  std::vector<std::string> out;
  // A folder that cannot be listed counts as one with no entries.
  for (const auto& name : files::list_names(app_folders::recording_journal_folder()).value_or(std::vector<std::string>{})) {
    const fs::path p(name);
    if (p.extension() != ".json") continue;
    std::string id = p.stem().string();
    if (valid_session_id(id)) out.push_back(std::move(id));
  }
  return out;
}

std::optional<TakenEntry> take_journal_entry(const std::string& session_id) {
  if (!valid_session_id(session_id)) return std::nullopt;
  const fs::path path = entry_path(session_id);
  auto lock = files::FileLock::try_take(path);
  // Held (a recording of another run of the program), or removed by its holder
  // just before it let go.
  if (!lock || !lock->still_at(path)) return std::nullopt;
  std::string text;
  // Starts out as unreadable, so a failed read needs no branch of its own; only a successful parse
  // fills the entry.
  TakenEntry taken{std::nullopt, kUnreadable, {}, std::move(*lock)};
  if (!files::read_whole_file(path, text)) {
    auto parsed = parse_entry(session_id, text);
    if (parsed)
      taken.entry = parsed.take();
    else
      taken.unread = parsed.error();
  }
  // Hashes the very text that was parsed, in the same form as journal_entry_key, so the two keys
  // compare equal while the file is unchanged.
  taken.key = session_id + " " + sha256_hex(text);
  return taken;
}

bool journal_has(const std::string& session_id) {
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link still counts as an entry.
  return valid_session_id(session_id) && fs::exists(fs::symlink_status(entry_path(session_id), ec));
}

std::optional<std::string> remove_journal_entry(const std::string& session_id) {
  if (!valid_session_id(session_id)) return std::nullopt;
  std::error_code ec;
  fs::remove(entry_path(session_id), ec);
  // No entry there, nor a journal folder.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return ec.message();
  return std::nullopt;
}

std::string journal_entry_key(const std::string& session_id) {
  std::string text;
  files::read_whole_file(entry_path(session_id), text);
  return session_id + " " + sha256_hex(text);
}

}  // namespace tessaran::audio
