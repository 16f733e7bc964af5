/*
 * Creates a file and writes to it through a descriptor the object owns, either at the current
 * position or at a given offset. A refused write goes through one recorder, which keeps the first
 * error, sorted by kind, for the caller to read later; a failed truncation is only returned.
 */
#include "platform/write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaran::files {

Outcome<WriteFile> WriteFile::create(const std::filesystem::path& path, const Creation& how) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how.exclusive ? O_EXCL : O_TRUNC) | (how.through_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags, mode_t(how.mode));
  if (fd < 0) return fail(std::strerror(errno));
  // open() takes the umask off the mode and fchmod does not: 0666 under umask 022 becomes 0644
  // above and 0666 here.
  if (how.exact_mode) ::fchmod(fd, mode_t(how.mode));
  return WriteFile(fd);
}

void WriteFile::failed(int error) {
  if (first_failure_) return;
  using Kind = WriteError::Kind;
  const Kind kind = error == ENOSPC || error == EDQUOT ? Kind::NoSpace
                    : error == EFBIG                   ? Kind::TooLarge
                    : error == EIO                     ? Kind::Device
                                                       : Kind::Other;
  first_failure_ = WriteError{kind, std::strerror(error)};
}

std::optional<std::string> WriteFile::append(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n) {
    ssize_t w = ::write(int(handle_.get()), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Copied at once, since the calls inside failed() may change errno before the text is built.
      const int error = errno;
      failed(error);
      return std::string(std::strerror(error));
    }
    p += w;
    n -= size_t(w);
  }
  return std::nullopt;
}

bool WriteFile::write_at(uint64_t offset, const void* data, size_t n) {
  const ssize_t w = ::pwrite(int(handle_.get()), data, n, off_t(offset));
  if (w == ssize_t(n)) return true;
  failed(w < 0 ? errno : ENOSPC);  // a short write: no room for the rest
  return false;
}

bool WriteFile::truncate(uint64_t size) {
  int r;
  do r = ::ftruncate(int(handle_.get()), off_t(size));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace tessaran::files
