/*
 * Replaces a file as a whole: the new content goes to a temporary file, which is synced and then
 * renamed over the target, so readers see either the old file or the new one. The order is begin
 * or begin_at, any number of writes, then commit. Until the rename succeeds the SafeSave owns the
 * temporary file and removes it when destroyed, unless keep_temporary was called.
 */
#include "platform/safe_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace tessaran::files {
namespace fs = std::filesystem;
namespace {

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

Outcome<SafeSave> failure(int err) { return Outcome<SafeSave>::failure(os_error(err)); }

// O_EXCL makes this fail when the name exists, so nobody else's file is written to. The umask can
// still reduce `mode`.
int create_exclusive(const fs::path& p, unsigned mode) {
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

// A folder's entries to disk; file systems that cannot sync a folder say EINVAL.
std::optional<std::string> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  const int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return os_error(err);
  return std::nullopt;
}

}  // namespace

Outcome<SafeSave> SafeSave::begin(const fs::path& target, unsigned mode) {
  static std::atomic<uint64_t> counter{0};
  fs::path temporary = target;
  // The temporary file sits beside the target because rename cannot cross file systems. Process id
  // and counter keep names apart: "a.json" in process 42 becomes "a.json.42-1.tmp", then
  // "a.json.42-2.tmp".
  temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
  const int fd = create_exclusive(temporary, mode);
  if (fd < 0) return failure(errno);
  return SafeSave(target, std::move(temporary), fd);
}

// For a temporary name chosen by the caller, on the target's file system. A leftover of that name
// is deleted first, as the exclusive creation would fail on it.
Outcome<SafeSave> SafeSave::begin_at(const fs::path& target, fs::path temporary, unsigned mode) {
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return failure(errno);
  const int fd = create_exclusive(temporary, mode);
  if (fd < 0) return failure(errno);
  return SafeSave(target, std::move(temporary), fd);
}

SafeSave::SafeSave(fs::path target, fs::path temporary, intptr_t handle)
    : target_(std::move(target)), temporary_(std::move(temporary)), handle_(handle), owned_(true) {}

SafeSave::SafeSave(SafeSave&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      handle_(std::exchange(other.handle_, -1)),
      owned_(std::exchange(other.owned_, false)) {}

SafeSave& SafeSave::operator=(SafeSave&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    handle_ = std::exchange(other.handle_, -1);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

SafeSave::~SafeSave() { discard(); }

// Can be called repeatedly: each exchange clears its field, so the close and the unlink happen at
// most once.
void SafeSave::discard() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
  if (std::exchange(owned_, false)) ::unlink(temporary_.c_str());
}

void SafeSave::keep_temporary() {
  // Ownership is dropped first, so that discard only closes the handle and leaves the file.
  owned_ = false;
  discard();
}

std::optional<std::string> SafeSave::write(std::string_view bytes) {
  // Writing is over once sync has closed the handle.
  if (handle_ < 0) return os_error(EBADF);
  const int fd = static_cast<int>(handle_);
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error(n < 0 ? errno : EIO);
    off += static_cast<size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> SafeSave::sync() {
  if (!owned_) return os_error(EBADF);
  if (handle_ < 0) return std::nullopt;  // synced before
  // The field is cleared before fsync, so a later discard cannot close the same descriptor number
  // again.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  if (::close(fd) != 0) return os_error(errno);
  return std::nullopt;
}

std::optional<std::string> SafeSave::commit() {
  if (auto e = sync()) {
    discard();
    return e;
  }
  // Renaming comes after the sync; otherwise a crash could leave the new name on content that
  // never reached the disk.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return os_error(err);
  }
  owned_ = false;
  // The rename itself lasts only once the folder is synced. An error from here means the target
  // has already been replaced.
  return sync_folder(target_.parent_path());
}

std::optional<std::string> save_whole(const fs::path& target, std::string_view bytes, unsigned mode) {
  auto save = SafeSave::begin(target, mode);
  if (!save) return save.error();
  // On this early return the destructor deletes the temporary file.
  if (auto e = save->write(bytes)) return e;
  return save->commit();
}

}  // namespace tessaran::files
