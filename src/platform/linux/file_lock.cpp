#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tessaran::files {

std::optional<FileLock> FileLock::try_take(const std::filesystem::path& path) {
  platform::OwnedHandle handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!handle.valid()) return std::nullopt;
  int r;
  do r = ::flock(int(handle.get()), LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) return std::nullopt;
  return FileLock(std::move(handle));
}

}  // namespace tessaran::files
