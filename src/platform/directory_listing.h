// The names in a folder, in the order the file system gives them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::files {

// The entry names (no "." or ".."); an entry that cannot be read is skipped and
// the listing goes on. Nothing when the folder cannot be opened.
std::optional<std::vector<std::string>> list_names(const std::filesystem::path& dir);

}  // namespace tessaran::files
