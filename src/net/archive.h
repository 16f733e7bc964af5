// Unpacking tar archives (any compression libarchive reads) into a folder of the
// caller's, with every entry checked: no absolute paths or ".." steps, no links,
// devices or other special files, a bound on the unpacked size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::archive {

// A relative entry path with root, drive and "." steps dropped; nullopt for a
// path with a ".." step or none left.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

struct ExtractOptions {
  // Only entries below this relative folder are unpacked, relative to it; empty:
  // every entry.
  std::filesystem::path only_under;
  // Files whose archive mode has an execute bit become 0755, others 0644; off:
  // every file is 0644.
  bool keep_executable = false;
  uint64_t max_bytes = 4ull << 30;
};

// Unpacks into `dest` (created when missing; the caller removes it on failure).
// Links and special files are skipped. nullopt, or the reason.
std::optional<std::string> extract_tar(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                       const ExtractOptions& options);

}  // namespace tessaran::archive
