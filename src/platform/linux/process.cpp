/*
 * Starts child programs, captures their output through pipes and collects their exit status; it
 * also finds this process's own path and arguments, and programs on PATH. Child::spawn hands the
 * fork to one long-lived thread and waits for it; the resulting Child holds the pid and the read
 * ends of the captured streams. waitpid yields a status once, so a Child stores it for later
 * calls. run_captured joins the steps: spawn, drain both pipes until they end or time runs out,
 * terminate if late, then wait.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

namespace tessaran::process {
namespace {
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Runs jobs on one thread that lives as long as the process.
class Spawner {
 public:
  // Blocks until the job has run, which is why the queued lambda may refer to locals of this call.
  // Called from inside a job it would deadlock, the one thread waiting for itself.
  void run(const std::function<void()>& job) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        std::thread([this] { loop(); }).detach();
        started_ = true;
      }
      queue_.push_back([&] {
        job();
        std::lock_guard l(done_mutex);
        done = true;
        // Notified with done_mutex still held, so the caller cannot return and destroy done_cv,
        // which lives on its stack, before this call is through.
        done_cv.notify_one();
      });
    }
    cv_.notify_one();
    std::unique_lock l(done_mutex);
    done_cv.wait(l, [&] { return done; });
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "tessaran-spawn");
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return !queue_.empty(); });
      auto job = std::move(queue_.front());
      queue_.pop_front();
      // Jobs run without the queue lock, so other callers can queue theirs meanwhile.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
};

Spawner& spawner() {
  // Never deleted, because the detached thread goes on using it until the process ends.
  static Spawner* s = new Spawner();
  return *s;
}

Outcome<Child> spawn_here(const SpawnOptions& options);
}  // namespace

// Gives the bytes read, 0 at the end of the stream, and -1 on an error or when there is no pipe.
ptrdiff_t OutputPipe::read(char* buf, size_t size) {
  if (!handle_.valid()) return -1;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_.get()), buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// A hang-up of the writer also counts as readable, since poll reports it; read() then gives what
// is left or 0.
bool OutputPipe::wait_readable(std::chrono::milliseconds limit) {
  if (!handle_.valid()) return false;
  pollfd p{static_cast<int>(handle_.get()), POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline is fixed before the loop, so interruptions do not extend it. The clamp to 0
    // matters: a negative timeout makes poll wait without limit.
    int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    pid_ = o.pid_;
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    status_ = o.status_;
    // The source gives up pid and status, so that only one Child waits for the process.
    o.pid_ = -1;
    o.status_.reset();
  }
  return *this;
}

Child::~Child() = default;

Outcome<Child> Child::spawn(const SpawnOptions& options) {
  std::optional<Outcome<Child>> out;
  // PR_SET_PDEATHSIG fires when the thread that forked ends, not only the process. Forking on the
  // lasting thread keeps a die_with_parent child alive after a short-lived calling thread has
  // finished.
  spawner().run([&] { out.emplace(spawn_here(options)); });
  return std::move(*out);
}

namespace {
Outcome<Child> spawn_here(const SpawnOptions& options) {
  if (options.argv.empty()) return Outcome<Child>::failure("empty argv");
  int out[2] = {-1, -1}, err[2] = {-1, -1}, exec_err[2] = {-1, -1};
  auto fail = [&](const char* what) {
    // The text is made before the closes, which could change errno.
    std::string text = std::string(what) + ": " + std::strerror(errno);
    for (int* p : {out, err, exec_err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return Outcome<Child>::failure(std::move(text));
  };
  if (options.capture_stdout && pipe2(out, O_CLOEXEC) != 0) return fail("pipe");
  if (options.capture_stderr && pipe2(err, O_CLOEXEC) != 0) return fail("pipe");
  // Tells the parent how exec went: success closes the write end, so the parent reads 0 bytes; a
  // failed chdir or exec writes one int, the errno.
  if (pipe2(exec_err, O_CLOEXEC) != 0) return fail("pipe");

  // Built before the fork: another thread may hold the allocator's lock at that moment, and in the
  // child nobody would release it.
  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) return fail("fork");
  if (pid == 0) {
    if (options.die_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no signal would come; a changed parent pid
      // reveals that.
      if (getppid() != parent) _exit(127);
    }
    int null_fd = ::open("/dev/null", O_RDWR);
    // Copies made by dup2 lack close-on-exec, so 0, 1 and 2 stay open in the new program.
    dup2(null_fd, 0);
    dup2(options.capture_stdout ? out[1] : null_fd, 1);
    dup2(options.capture_stderr ? err[1] : null_fd, 2);
    // Close everything else but the exec-error pipe (close-on-exec).
    unsigned keep = static_cast<unsigned>(exec_err[1]);
    // With keep = 8 this closes 3 to 7, and the next call closes 9 and up.
    if (keep > 3) close_range(3, keep - 1, 0);
    close_range(keep + 1, ~0U, 0);
    if (options.cwd && chdir(options.cwd->c_str()) != 0) {
      int e = errno;
      ssize_t unused = ::write(exec_err[1], &e, sizeof e);
      (void)unused;
      _exit(127);
    }
    // The mask of blocked signals survives exec, so the program would otherwise start with the
    // spawning thread's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    int e = errno;
    ssize_t unused = ::write(exec_err[1], &e, sizeof e);
    (void)unused;
    _exit(127);
  }
  // The parent's write ends must go first: while it holds one, the reads never see the end of the
  // stream.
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
    // The child has exited with 127 by itself; this reaps it so that no zombie remains.
    waitpid(pid, &st, 0);
    close_fd(out[0]);
    close_fd(err[0]);
    return Outcome<Child>::failure(std::strerror(child_errno));
  }
  return Child::adopt(pid, OutputPipe(out[0]), OutputPipe(err[0]));
}
}  // namespace

Child Child::adopt(ProcessId pid, OutputPipe out, OutputPipe err) {
  Child c;
  c.pid_ = pid;
  c.out_ = std::move(out);
  c.err_ = std::move(err);
  return c;
}

// An empty result with `error` untouched means the child is still running; a failed waitpid fills
// `error`.
std::optional<int> Child::try_wait(std::string* error) {
  if (status_) return status_;
  if (pid_ <= 0) {
    if (error) *error = "no process";
    return std::nullopt;
  }
  int st = 0;
  pid_t r;
  while ((r = waitpid(static_cast<pid_t>(pid_), &st, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == pid_) status_ = st;
  else if (r < 0 && error) *error = std::strerror(errno);
  return status_;
}

std::optional<int> Child::wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  pid_t r;
  while ((r = waitpid(static_cast<pid_t>(pid_), &st, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) status_ = st;
  return status_;
}

// Sends SIGTERM, polls every 20 ms during the grace time, then sends SIGKILL. After SIGKILL the
// status is not collected yet; that takes a wait().
bool Child::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return false;
  if (try_wait()) return true;
  if (kill(static_cast<pid_t>(pid_), SIGTERM) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (try_wait()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kill(static_cast<pid_t>(pid_), SIGKILL) == 0;
}

// Takes the raw waitpid status: 256 gives "exit code: 1", 9 gives "signal: 9".
std::string Child::describe_status(int status) {
  if (WIFEXITED(status)) return "exit code: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status: " + std::to_string(status);
}

Captured run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  Captured r;
  SpawnOptions opts;
  opts.argv = argv;
  opts.capture_stdout = opts.capture_stderr = true;
  auto child = Child::spawn(opts);
  if (!child) {
    r.error = child.error();
    return r;
  }
  r.started = true;
  OutputPipe pipes[2] = {child->take_output(), child->take_errors()};
  std::string* sinks[2] = {&r.out, &r.err};
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  // Both pipes are drained together, since a child blocked on a full stderr pipe would never
  // finish its stdout.
  while (pipes[0].is_open() || pipes[1].is_open()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    pollfd p[2];
    int n = 0, idx[2];
    for (int i = 0; i < 2; ++i)
      if (pipes[i].is_open()) {
        p[n] = {static_cast<int>(pipes[i].native_handle()), POLLIN, 0};
        idx[n++] = i;
      }
    int rc = ::poll(p, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < n && rc > 0; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // After a hang-up, reads go on until they return 0, so buffered output is kept; 0 or an
      // error closes the pipe.
      ptrdiff_t got = pipes[idx[k]].read(buf, sizeof buf);
      if (got > 0) sinks[idx[k]]->append(buf, static_cast<size_t>(got));
      else pipes[idx[k]].close();
    }
  }
  pipes[0].close();
  pipes[1].close();
  if (r.timed_out) child->terminate(std::chrono::milliseconds(200));
  r.status = child->wait();
  return r;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> executable_dir() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Each argument ends in a NUL, and empty ones are kept: "a\0\0b\0" gives "a", "" and "b".
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Returns only when exec failed, with the reason; without a program it runs this executable again.
std::string replace_process(const std::optional<std::filesystem::path>& program, const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program ? program->c_str() : "/proc/self/exe", argv.data());
  return std::strerror(errno);
}

ProcessId current_process_id() { return ::getpid(); }

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // Names with a slash are paths already and are not searched for.
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry is the current folder, as for the shells.
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    // The last entry has no colon after it and is tried before the loop ends: "/a::/b" tries /a,
    // the current folder, then /b.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace tessaran::process
