/*
 * Thin wrappers over mkdtemp, syncfs and statvfs that take a folder path and turn the system's
 * answer into an Outcome, nothing at all, or an optional.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tessaran::files {

Outcome<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
  const std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen characters over the six X's in place, so it needs a writable,
  // NUL-terminated copy: /tmp and "up-" give /tmp/up-XXXXXX.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return fail(std::strerror(errno));
  return std::filesystem::path(buf.data());
}

void sync_file_system(const std::filesystem::path& folder) {
  // syncfs finds the file system through an open descriptor; O_DIRECTORY makes the open fail when
  // the path is not a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

std::optional<uint64_t> available_bytes(const std::filesystem::path& folder) {
  struct statvfs st {};
  // A file system without a size (some virtual ones) tells nothing of its room.
  if (::statvfs(folder.c_str(), &st) != 0 || st.f_blocks == 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize: 1000
  // blocks of 4096 bytes give 4096000. Both are widened first so that the product is computed in
  // 64 bits.
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

}  // namespace tessaran::files
