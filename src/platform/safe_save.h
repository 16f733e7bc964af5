// Files written whole: the bytes go to a temporary name beside the target, are
// flushed and synced to disk, and only then renamed over the target, so that a
// reader (or the next start after a crash) finds the old file or the new one,
// never a part of one.
#pragma once

#include "support/outcome.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::files {

// Mode bits of a new file, less the umask: 0666 for an ordinary file, 0600 for
// one only its owner may read.
inline constexpr unsigned kOrdinaryFile = 0666;
inline constexpr unsigned kPrivateFile = 0600;

class SafeSave {
 public:
  // Creates the temporary "<target name>.<pid>-<n>.tmp" beside `target`, never
  // through a link. The system's text when it cannot be created.
  static Outcome<SafeSave> begin(const std::filesystem::path& target, unsigned mode = kOrdinaryFile);

  SafeSave(SafeSave&& other) noexcept;
  SafeSave& operator=(SafeSave&& other) noexcept;
  SafeSave(const SafeSave&) = delete;
  SafeSave& operator=(const SafeSave&) = delete;
  // Removes the temporary unless committed.
  ~SafeSave();

  // Appends all of `bytes`; the system's text on failure.
  std::optional<std::string> write(std::string_view bytes);
  // The temporary's path (for setting its times before the commit).
  const std::filesystem::path& temporary() const { return temporary_; }
  // Syncs, closes and renames over the target. On failure the temporary is
  // removed, the target is untouched, and the system's text is returned.
  std::optional<std::string> commit();

 private:
  SafeSave(std::filesystem::path target, std::filesystem::path temporary, intptr_t handle);
  void discard();

  std::filesystem::path target_, temporary_;
  intptr_t handle_ = -1;
};

// All of `bytes` into `target` through a SafeSave.
std::optional<std::string> save_whole(const std::filesystem::path& target, std::string_view bytes,
                                      unsigned mode = kOrdinaryFile);

}  // namespace tessaran::files
