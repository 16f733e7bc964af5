/*
 * Takes an exclusive flock on an opened file and later checks, by file identity, that a path still
 * leads to that file.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace tessaran::files {

std::optional<FileLock> FileLock::try_take(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO. The
  // lock belongs to this one open, which is why a second try_take in the same process is refused
  // too.
  platform::OwnedHandle handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!handle.valid()) return std::nullopt;
  int r;
  do r = ::flock(int(handle.get()), LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) return std::nullopt;
  return FileLock(std::move(handle));
}

bool FileLock::still_at(const std::filesystem::path& path) const {
  // Device and inode together identify a file, and the inode number cannot be reused while the
  // handle keeps the file open.
  struct stat held {}, named {};
  return ::fstat(int(handle_.get()), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace tessaran::files
