// Whole-folder operations: a fresh folder with a unique name, and flushing the
// file system that holds a folder.
#pragma once

#include "support/outcome.h"

#include <filesystem>
#include <string_view>

namespace tessaran::files {

// Creates `parent`/`prefix` followed by six random characters, mode 0700: its
// path, or the system's description of the failure.
Outcome<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix);

// Everything written to the file system that holds `folder` reaches the disk;
// a failure is not reported.
void sync_file_system(const std::filesystem::path& folder);

}  // namespace tessaran::files
