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
  // The same with a temporary of a fixed name beside the target (a download's
  // "<name>.downloading", which the next attempt replaces): one left by an
  // earlier attempt is removed first, so this one too is created exclusively.
  static Outcome<SafeSave> begin_at(const std::filesystem::path& target, std::filesystem::path temporary,
                                    unsigned mode = kOrdinaryFile);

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
  // Syncs the temporary to disk and closes it (commit() does it when not done
  // yet). On failure the temporary stays until the save ends or is committed.
  std::optional<std::string> sync();
  // Syncs, closes and renames over the target, then syncs the target's folder so
  // that the rename itself survives a crash. On failure before the rename the
  // temporary is removed, the target is untouched, and the system's text is
  // returned; a folder that cannot be synced after the rename is reported too.
  std::optional<std::string> commit();
  // Closes the temporary and leaves it in its place (the part of a download
  // that broke off); the save is over.
  void keep_temporary();

 private:
  SafeSave(std::filesystem::path target, std::filesystem::path temporary, intptr_t handle);
  void discard();

  std::filesystem::path target_, temporary_;
  intptr_t handle_ = -1;
  bool owned_ = false;  // the temporary is there and removed unless committed or kept
};

// All of `bytes` into `target` through a SafeSave.
std::optional<std::string> save_whole(const std::filesystem::path& target, std::string_view bytes,
                                      unsigned mode = kOrdinaryFile);

}  // namespace tessaran::files
