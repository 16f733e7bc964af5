/*
 * Creates a missing folder with mode 0700 and opens append files with mode 0600, refusing a
 * symbolic link as the last path component.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace tessaran::files {

void create_private_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists keeps its permissions.
  if (std::filesystem::exists(dir, ec)) return;
  std::filesystem::create_directories(dir, ec);
  if (!ec) ::chmod(dir.c_str(), 0700);
}

std::FILE* open_private_append(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  // fdopen takes over the descriptor only when it succeeds.
  if (!f) ::close(fd);
  return f;
}

}  // namespace tessaran::files
