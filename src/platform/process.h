// Child processes started from an argv, never through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::process {

struct SpawnOptions {
  std::vector<std::string> argv;            // argv[0] is the program path
  std::optional<std::filesystem::path> cwd;
  bool capture_stdout = false;              // otherwise the null device
  bool capture_stderr = false;
  bool die_with_parent = true;              // the child gets SIGKILL when we end
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts the child with stdin on the null device and no descriptor but its
  // three standard ones. On failure returns nullopt and the system's text.
  // The fork happens on one long-lived thread of its own: the parent-death
  // signal follows the forking thread, and pool threads come and go.
  static std::optional<Child> spawn(const SpawnOptions& options, std::string* error);

  pid_t pid() const { return pid_; }
  // Read ends of the captured pipes (owned by the Child), or -1.
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  // Hands a pipe's read end to the caller, who then closes it.
  int take_stdout_fd();
  int take_stderr_fd();

  // SIGTERM, up to `grace` for the child to end, then SIGKILL. Does not reap.
  bool terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));
  // Reaps without waiting: the raw wait status when the child has ended,
  // nullopt while it runs. `error` gets the system's text when the question fails.
  std::optional<int> try_wait(std::string* error = nullptr);
  // Waits for the end: the raw wait status, or nullopt on failure.
  std::optional<int> wait();

  // "exit code: N" or "signal: N" for a raw wait status.
  static std::string describe_status(int status);

  // Wraps a started process (the spawner's use).
  static Child adopt(pid_t pid, int out_fd, int err_fd);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
};

// A run to its end with both output streams captured.
struct Captured {
  bool started = false;
  std::string error;          // why it could not be started
  bool timed_out = false;     // killed at the limit
  std::optional<int> status;  // raw wait status
  std::string out, err;
};
Captured run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The folder of the running executable, when it can be determined.
std::optional<std::filesystem::path> executable_dir();

// The first entry of PATH holding an executable regular file of this name.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace tessaran::process
