/*
 * Shows the text by running a separate helper program with the caption and text as arguments, then
 * waits for it to exit. When the capture variable is set, the text goes to that file and no helper
 * is started.
 */
#include "platform/dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

extern char** environ;

namespace tessaran::dialog {

std::filesystem::path helper_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // show_fatal_error takes the empty path to mean that there is no helper.
  if (ec) return {};
  return exe.parent_path() / kHelperName;
}

void show_fatal_error(const std::string& text) {
  // Checked before DISPLAY, so capturing also works without a display.
  if (const char* capture = std::getenv(kCaptureVar); capture && *capture) {
    int fd = ::open(capture, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string rec = text + "\n";
      ssize_t unused = ::write(fd, rec.data(), rec.size());
      (void)unused;
      ::close(fd);
    }
    return;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  auto helper = helper_path();
  std::error_code ec;
  if (helper.empty() || !std::filesystem::exists(helper, ec)) return;
  std::string path = helper.string();
  std::string caption = kCaption;
  // The array borrows its strings from path, caption and text, which must stay alive until
  // posix_spawn returns.
  std::vector<char*> argv{path.data(), caption.data(), const_cast<char*>(text.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace tessaran::dialog
