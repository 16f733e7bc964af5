#include "audio/recording_journal.h"

#include "audio/cache.h"
#include "audio/wav.h"
#include "platform/app_folders.h"
#include "platform/directory_listing.h"
#include "platform/safe_save.h"
#include "support/files.h"
#include "support/log.h"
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

void remove_entry(const std::string& session_id) {
  std::error_code ec;
  fs::remove(entry_path(session_id), ec);
}

nlohmann::json path_json(const std::optional<fs::path>& p) { return p ? nlohmann::json(p->string()) : nullptr; }

std::optional<JournalEntry> read_entry(const fs::path& path) {
  std::string text;
  if (read_whole_file(path, text)) return std::nullopt;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j["micPath"].is_string()) return std::nullopt;
  JournalEntry e;
  e.mic = j["micPath"].get<std::string>();
  for (auto [key, slot] : {std::pair{"systemPath", &e.system}, std::pair{"mixedPath", &e.mix}})
    if (j.contains(key) && j[key].is_string()) *slot = j[key].get<std::string>();
  return e;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Sets the file's sizes from its length; false when it cannot serve as the recording.
bool repair(const fs::path& p) {
  auto repaired = repair_wav_sizes(p);
  if (!repaired) {
    TLOG_WARN(kJournalTarget, "[Recovery] {}: {}", utf8::lossy(p.string()), repaired.error());
    return false;
  }
  if (repaired.value())
    TLOG_INFO(kJournalTarget, "[Recovery] {}: WAV sizes set from the file length", utf8::lossy(p.string()));
  return true;
}

void recover(const AudioCache& cache, const std::string& session_id, const JournalEntry& e) {
  TLOG_INFO(kJournalTarget, "[Recovery] Session {}: recording left unfinished by an earlier run", session_id);
  auto whole = [](const std::optional<fs::path>& p) { return p && is_file(*p) && repair(*p); };
  const bool mix = whole(e.mix);
  whole(e.system);  // made whole beside the others; never the cached one
  const bool mic = whole(e.mic);
  const std::optional<fs::path> source = mix ? e.mix : mic ? std::optional<fs::path>(e.mic) : std::nullopt;
  if (!source) {
    TLOG_WARN(kJournalTarget, "[Recovery] Session {}: no recording file left to recover", session_id);
    remove_entry(session_id);
    return;
  }
  auto cached = cache_recording(cache, session_id, *source);
  if (!cached) {
    TLOG_ERROR(kJournalTarget, "[Recovery] Session {}: {} (tried again at the next start)", session_id, cached.error());
    return;
  }
  TLOG_INFO(kJournalTarget, "[Recovery] Session {}: {} put in the audio cache as {} for upload", session_id,
            utf8::lossy(source->string()), utf8::lossy(cached.value().string()));
}

}  // namespace

Outcome<files::FileLock> open_journal_entry(const std::string& session_id, const JournalEntry& entry) {
  if (!valid_session_id(session_id)) return fail("invalid session id");
  std::error_code ec;
  fs::create_directories(app_folders::recording_journal_folder(), ec);
  nlohmann::json j{{"micPath", entry.mic.string()}, {"systemPath", path_json(entry.system)}, {"mixedPath", path_json(entry.mix)}};
  const fs::path path = entry_path(session_id);
  if (auto e = files::save_whole(path, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return fail(*e);
  auto lock = files::FileLock::try_take(path);
  if (!lock) return fail("the journal entry cannot be locked");
  return std::move(*lock);
}

bool journal_has(const std::string& session_id) {
  std::error_code ec;
  return valid_session_id(session_id) && fs::exists(entry_path(session_id), ec);
}

void forget_recording(const std::string& session_id) {
  if (valid_session_id(session_id)) remove_entry(session_id);
}

Outcome<fs::path> cache_recording(const AudioCache& cache, const std::string& session_id, const fs::path& source) {
  auto copied = copy_into_cache(cache, session_id, source);
  if (copied) remove_entry(session_id);
  return copied;
}

void recover_unfinished_recordings(const AudioCache& cache) {
  const fs::path folder = app_folders::recording_journal_folder();
  for (const auto& name : files::list_names(folder).value_or(std::vector<std::string>{})) {
    const fs::path path = folder / name;
    if (path.extension() != ".json") continue;
    const std::string session_id = path.stem().string();
    if (!valid_session_id(session_id)) continue;
    // Held: the recording runs in another instance of the program.
    auto lock = files::FileLock::try_take(path);
    if (!lock) continue;
    auto entry = read_entry(path);
    if (!entry) {
      TLOG_WARN(kJournalTarget, "[Recovery] Unreadable journal entry {} removed", utf8::lossy(path.string()));
      remove_entry(session_id);
      continue;
    }
    recover(cache, session_id, *entry);
  }
}

}  // namespace tessaran::audio
