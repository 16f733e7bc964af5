// Files and folders only their owner may read: the log, credentials, the
// start-up marker's folder.
#pragma once

#include <cstdio>
#include <filesystem>

namespace tessaran::files {

// Creates `dir` and its missing parents; a folder created here gets mode 0700.
// Failures are left to the first write inside it.
void create_private_folders(const std::filesystem::path& dir);

// Opens `file` for appending, created mode 0600 when missing, never through a
// link, not inherited by child processes; nullptr when it cannot be opened.
std::FILE* open_private_append(const std::filesystem::path& file);

}  // namespace tessaran::files
