#include "platform/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaran::files {

Outcome<WriteFile> WriteFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Outcome<WriteFile>::failure(std::strerror(errno));
  return WriteFile(fd);
}

WriteFile& WriteFile::operator=(WriteFile&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

std::optional<std::string> WriteFile::append(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n) {
    ssize_t w = ::write(int(handle_), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    p += w;
    n -= size_t(w);
  }
  return std::nullopt;
}

bool WriteFile::write_at(uint64_t offset, const void* data, size_t n) {
  return ::pwrite(int(handle_), data, n, off_t(offset)) == ssize_t(n);
}

bool WriteFile::close() {
  if (handle_ < 0) return true;
  bool ok = ::close(int(handle_)) == 0;
  handle_ = -1;
  return ok;
}

}  // namespace tessaran::files
