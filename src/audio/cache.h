// The audio cache: one WAV file per session in AppState.audio_cache.dir.
#pragma once

#include "state.h"
#include "support/outcome.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran {

// dir/"{sessionId}.wav" when the file system reports an entry there; nothing for
// an id that cannot name a file (support/session_id.h).
std::optional<std::filesystem::path> cache_file_path(const AudioCache& cache, const std::string& session_id);

// The cached recording's bytes; nothing when the session has none; or the error
// text "Failed to read cached audio: {}".
Outcome<std::optional<std::vector<uint8_t>>> read_cached_audio(const AudioCache& cache, const std::string& session_id);

// Entries that count as cached recordings: extension exactly "wav".
bool is_cache_entry(const std::filesystem::path& p);

// Session ids of the cached recordings in directory order; [] when unreadable.
std::vector<std::string> list_cached_session_ids(const std::filesystem::path& dir);

// Deletes the oldest recordings at least 600 s old (each with its record) while
// the total of cached recordings is above `limit`; a recording whose record does
// not say that these very bytes were uploaded is kept. Logs its work; reports
// nothing.
void evict_audio_cache(const std::filesystem::path& dir, uint64_t limit);

// The JSON array text of the bytes ("[82,73,...]"), written without a JSON tree.
std::string bytes_to_json_array(const std::vector<uint8_t>& bytes);

}  // namespace tessaran
