/*
 * Reads and writes a small text record with one key per line; because the keys pass through a set,
 * duplicates collapse and the file comes out sorted.
 */
#include "audio/journal_handed_on.h"

#include "audio/cache_copy.h"
#include "platform/read_file.h"

#include <sstream>
#include <system_error>

namespace tessaran::audio {

namespace fs = std::filesystem;

std::set<std::string> handed_on_entries(const fs::path& dir) {
  std::string text;
  std::set<std::string> keys;
  if (files::read_whole_file(dir / kHandedOnFile, text)) return keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) keys.insert(line);
  return keys;
}

std::optional<std::string> save_handed_on_entries(const fs::path& dir, const std::set<std::string>& keys) {
  if (keys.empty()) {
    std::error_code ec;
    // Removing a file that is not there leaves ec clear, so an already absent record counts as
    // success.
    fs::remove(dir / kHandedOnFile, ec);
    return ec ? std::optional<std::string>(ec.message()) : std::nullopt;
  }
  std::string text;
  for (const auto& k : keys) text += k + "\n";
  return save_in_cache_folder(dir / kHandedOnFile, text);
}

}  // namespace tessaran::audio
