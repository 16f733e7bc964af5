// Whole-folder operations: a fresh folder with a unique name, flushing the file
// system that holds a folder, and the room left on it.
#pragma once

#include "support/outcome.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaran::files {

// Creates `parent`/`prefix` followed by six random characters, mode 0700: its
// path, or the system's description of the failure.
Outcome<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix);

// Everything written to the file system that holds `folder` reaches the disk;
// a failure is not reported.
void sync_file_system(const std::filesystem::path& folder);

// The bytes an unprivileged writer can still put on the file system that holds
// `folder`; nothing when the system does not say.
std::optional<uint64_t> available_bytes(const std::filesystem::path& folder);

}  // namespace tessaran::files
