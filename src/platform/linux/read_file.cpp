/*
 * Opens regular files only and reads or writes them at given offsets, so no shared file position
 * is involved. RegularFile::open checks the type on the descriptor it has opened, and
 * read_regular_file builds on it to load a whole file into a buffer the caller supplies through
 * `grow`.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessaran::files {

namespace {
std::string os_text(int err) { return std::strerror(err); }
}  // namespace

Outcome<RegularFile> RegularFile::open(const std::filesystem::path& path, const Opening& how) {
  // O_NONBLOCK: opening a pipe with no writer would otherwise wait for one.
  const int flags = (how.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | (how.through_links ? 0 : O_NOFOLLOW);
  platform::OwnedHandle fd(::open(path.c_str(), flags));
  if (!fd.valid()) return fail(errno == ELOOP && !how.through_links ? "a symbolic link" : os_text(errno));
  struct stat st {};
  // Asked of the descriptor, not the path, so the answer concerns the very file that was opened
  // even if the path is replaced meanwhile.
  if (::fstat(int(fd.get()), &st) != 0) return fail(os_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  const int fl = ::fcntl(int(fd.get()), F_GETFL);
  // The flag was needed only for the opening; later reads and writes use the normal blocking mode.
  if (fl >= 0) ::fcntl(int(fd.get()), F_SETFL, fl & ~O_NONBLOCK);
  return RegularFile(std::move(fd), uint64_t(st.st_size), {uint64_t(st.st_dev), uint64_t(st.st_ino)});
}

// May return fewer bytes than asked for; 0 means the offset is at or past the end.
Outcome<size_t> RegularFile::read_at(uint64_t offset, void* into, size_t n) {
  for (;;) {
    const ssize_t r = ::pread(int(handle_.get()), into, n, off_t(offset));
    if (r >= 0) return size_t(r);
    if (errno != EINTR) return fail(os_text(errno));
  }
}

std::optional<std::string> RegularFile::write_at(uint64_t offset, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n) {
    const ssize_t w = ::pwrite(int(handle_.get()), p, n, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes becomes EIO, as retrying it could loop forever.
    if (w <= 0) return os_text(w < 0 ? errno : EIO);
    p += w;
    n -= size_t(w);
    offset += uint64_t(w);
  }
  return std::nullopt;
}

// `grow` must return a buffer of at least the given size that keeps the bytes already filled in.
// Its last call on success passes the final length: a file of 100 bytes that shrinks to 60 ends
// with grow(60).
std::optional<std::string> read_regular_file(const std::filesystem::path& path, const std::function<char*(size_t)>& grow) {
  auto file = RegularFile::open(path);
  if (!file) return file.error();
  // One sized read while the length stays; a file that shrank meanwhile ends
  // where it ends, one that grew is read on to its end.
  const size_t expected = size_t(file->size());
  char* data = grow(expected);
  size_t used = 0;
  while (used < expected) {
    auto got = file->read_at(used, data + used, expected - used);
    if (!got) return got.error();
    if (got.value() == 0) break;
    used += got.value();
  }
  // Also covers files that report length 0 yet have content, as many under /proc do.
  if (used == expected) {
    char more[64 * 1024];
    for (;;) {
      auto got = file->read_at(used, more, sizeof more);
      if (!got) return got.error();
      if (got.value() == 0) break;
      data = grow(used + got.value());
      std::memcpy(data + used, more, got.value());
      used += got.value();
    }
  }
  grow(used);
  return std::nullopt;
}

}  // namespace tessaran::files
