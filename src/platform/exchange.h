// Swapping two folders in one step, for replacing an install folder while the
// program in it runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessaran::files {

// Swaps the entries at `a` and `b` (same file system) atomically where the file
// system can; elsewhere by three renames, undone on failure. nullopt, or the
// system's text; on failure both paths hold what they held before.
std::optional<std::string> exchange(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tessaran::files
