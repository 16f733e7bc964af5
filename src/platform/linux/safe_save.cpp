#include "platform/safe_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace tessaran::files {
namespace fs = std::filesystem;
namespace {

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

Outcome<SafeSave> SafeSave::begin(const fs::path& target, unsigned mode) {
  static std::atomic<uint64_t> counter{0};
  fs::path temporary = target;
  temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Outcome<SafeSave>::failure(os_error(errno));
  return SafeSave(target, std::move(temporary), fd);
}

SafeSave::SafeSave(fs::path target, fs::path temporary, intptr_t handle)
    : target_(std::move(target)), temporary_(std::move(temporary)), handle_(handle) {}

SafeSave::SafeSave(SafeSave&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), handle_(other.handle_) {
  other.handle_ = -1;
}

SafeSave& SafeSave::operator=(SafeSave&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

SafeSave::~SafeSave() { discard(); }

void SafeSave::discard() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  ::unlink(temporary_.c_str());
  handle_ = -1;
}

std::optional<std::string> SafeSave::write(std::string_view bytes) {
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

std::optional<std::string> SafeSave::commit() {
  if (handle_ < 0) return os_error(EBADF);
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  auto fail = [&](int err) {
    ::unlink(temporary_.c_str());
    return os_error(err);
  };
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(errno);
  return std::nullopt;
}

std::optional<std::string> save_whole(const fs::path& target, std::string_view bytes, unsigned mode) {
  auto save = SafeSave::begin(target, mode);
  if (!save) return save.error();
  if (auto e = save->write(bytes)) return e;
  return save->commit();
}

}  // namespace tessaran::files
