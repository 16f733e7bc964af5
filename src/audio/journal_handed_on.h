// The record of journal entries that were handed on (cached, or given up) but
// could not be removed, as in a journal folder that has become read-only: a start
// skips an entry it lists instead of handing the recording on again. Kept in the
// audio cache's folder, which the handing on has just written to, as
// "journal-handed-on.txt": one journal_entry_key per line.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tessaran::audio {

inline constexpr const char* kHandedOnFile = "journal-handed-on.txt";

// The keys listed in `dir`'s record; none without one.
std::set<std::string> handed_on_entries(const std::filesystem::path& dir);

// Writes the record as `keys` (removed when they are none): the system's text on
// failure.
std::optional<std::string> save_handed_on_entries(const std::filesystem::path& dir, const std::set<std::string>& keys);

}  // namespace tessaran::audio
