#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tessaran::process {
namespace {
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    close_fd(out_fd_);
    close_fd(err_fd_);
    pid_ = o.pid_;
    out_fd_ = o.out_fd_;
    err_fd_ = o.err_fd_;
    status_ = o.status_;
    o.pid_ = -1;
    o.out_fd_ = o.err_fd_ = -1;
    o.status_.reset();
  }
  return *this;
}

Child::~Child() {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

int Child::take_stdout_fd() { int fd = out_fd_; out_fd_ = -1; return fd; }
int Child::take_stderr_fd() { int fd = err_fd_; err_fd_ = -1; return fd; }

std::optional<Child> Child::spawn(const SpawnOptions& options, std::string* error) {
  if (options.argv.empty()) {
    if (error) *error = "empty argv";
    return std::nullopt;
  }
  int out[2] = {-1, -1}, err[2] = {-1, -1}, exec_err[2] = {-1, -1};
  auto fail = [&](const char* what) -> std::optional<Child> {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    for (int* p : {out, err, exec_err}) { close_fd(p[0]); close_fd(p[1]); }
    return std::nullopt;
  };
  if (options.capture_stdout && pipe2(out, O_CLOEXEC) != 0) return fail("pipe");
  if (options.capture_stderr && pipe2(err, O_CLOEXEC) != 0) return fail("pipe");
  if (pipe2(exec_err, O_CLOEXEC) != 0) return fail("pipe");

  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) return fail("fork");
  if (pid == 0) {
    if (options.die_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
    }
    int null_fd = ::open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(options.capture_stdout ? out[1] : null_fd, 1);
    dup2(options.capture_stderr ? err[1] : null_fd, 2);
    // Close everything else but the exec-error pipe (close-on-exec).
    unsigned keep = static_cast<unsigned>(exec_err[1]);
    if (keep > 3) close_range(3, keep - 1, 0);
    close_range(keep + 1, ~0U, 0);
    if (options.cwd && chdir(options.cwd->c_str()) != 0) {
      int e = errno;
      ssize_t unused = ::write(exec_err[1], &e, sizeof e);
      (void)unused;
      _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    int e = errno;
    ssize_t unused = ::write(exec_err[1], &e, sizeof e);
    (void)unused;
    _exit(127);
  }
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(exec_err[1]);
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(exec_err[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  close_fd(exec_err[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int st;
    waitpid(pid, &st, 0);
    errno = child_errno;
    if (error) *error = std::strerror(child_errno);
    close_fd(out[0]);
    close_fd(err[0]);
    return std::nullopt;
  }
  Child c;
  c.pid_ = pid;
  c.out_fd_ = out[0];
  c.err_fd_ = err[0];
  return c;
}

std::optional<int> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) status_ = st;
  return status_;
}

std::optional<int> Child::wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  pid_t r;
  while ((r = waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) status_ = st;
  return status_;
}

bool Child::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return false;
  if (try_wait()) return true;
  if (kill(pid_, SIGTERM) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (try_wait()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kill(pid_, SIGKILL) == 0;
}

std::string Child::describe_status(int status) {
  if (WIFEXITED(status)) return "exit code: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status: " + std::to_string(status);
}

}  // namespace tessaran::process
