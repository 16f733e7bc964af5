// An advisory lock on a file, held by this process until the lock is dropped or
// the process ends, however it ends.
#pragma once

#include "platform/owned_handle.h"

#include <filesystem>
#include <optional>

namespace tessaran::files {

class FileLock {
 public:
  // Opens the existing file `path` and takes its lock without waiting; nothing
  // when it cannot be opened or another holder (another process, or another lock
  // of this one) has it.
  static std::optional<FileLock> try_take(const std::filesystem::path& path);

  // Whether `path` still names the locked file: one removed or replaced after it
  // was opened (by the holder before, who let go afterwards) does not.
  bool still_at(const std::filesystem::path& path) const;

 private:
  explicit FileLock(platform::OwnedHandle handle) : handle_(std::move(handle)) {}
  platform::OwnedHandle handle_;
};

}  // namespace tessaran::files
