// Shared by the tests that give each test program (or each case) an X server of
// its own. Header only: tests/shell uses it without linking anything more.
#pragma once

#include "../fakes/eventually.h"
#include "../fakes/process_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tessaran::testing {

// Xvfb in a process group of its own, ended with this object (or with the test:
// process_guard.h). The server picks a free display itself (-displayfd) and says
// which once it takes connections, so servers started side by side never race for
// one number.
class PrivateXServer {
 public:
  // `screen`: WIDTHxHEIGHTxDEPTH. `log`: a file for the server's output; empty:
  // the server writes to the test program's own standard output and error.
  explicit PrivateXServer(const std::string& screen, const std::filesystem::path& log = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (!log.empty()) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
          dup2(fd, 1);
          dup2(fd, 2);
        }
      }
      fcntl(fds[1], F_SETFD, 0);  // the server's end outlives exec; the test's does not
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ > 0) {
      setpgid(pid_, pid_);
      process_guard::watch(pid_, true);
      display_ = read_number(fds[0], limit);
    }
    close(fds[0]);
  }
  ~PrivateXServer() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    if (!eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(10))) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    process_guard::release(pid_, true);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool ok() const { return display_ >= 0; }
  int number() const { return display_; }             // -1 if the server did not start
  std::string display() const { return ":" + std::to_string(display_); }  // for DISPLAY

 private:
  // The number the server writes (digits, a newline), or -1 if it writes none in time.
  static int read_number(int fd, std::chrono::milliseconds limit) {
    std::string number;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, int(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
      char c;
      if (read(fd, &c, 1) != 1) return -1;  // the server ended before it said
      if (c == '\n') break;
      number += c;
    }
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos ? std::stoi(number) : -1;
  }

  pid_t pid_ = -1;
  int display_ = -1;
};

}  // namespace tessaran::testing
