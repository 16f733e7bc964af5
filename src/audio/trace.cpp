#include "audio/trace.h"

#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tessaran::audio {

namespace {
bool own_directory(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}
}  // namespace

std::optional<std::filesystem::path> trace_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && own_directory(run))
    return std::filesystem::path(run);
  if (auto local = folders::local_app_data(); local && own_directory(*local)) return local;
  return std::nullopt;
}

void append_trace(std::string_view file_name, std::string_view line) {
  auto dir = trace_dir();
  if (!dir) return;
  auto path = *dir / std::string(file_name);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace tessaran::audio
