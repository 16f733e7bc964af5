// Child processes started from an argv, never through a shell.
#pragma once

#include "platform/owned_handle.h"
#include "support/outcome.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::process {

// The system's number of a process.
using ProcessId = int64_t;

// The read end of a child's captured output stream, closed with the object.
class OutputPipe {
 public:
  OutputPipe() = default;
  // Takes over a descriptor or handle of the system's.
  explicit OutputPipe(intptr_t handle) : handle_(handle) {}

  bool is_open() const { return handle_.valid(); }
  // Blocks for the next bytes: how many went into `buf`, 0 at the end of the
  // stream, -1 on failure.
  ptrdiff_t read(char* buf, size_t size);
  // Waits up to `limit` for bytes or the end of the stream; false when neither came.
  bool wait_readable(std::chrono::milliseconds limit);
  void close() { (void)handle_.close(); }
  // The system's descriptor or handle, still owned here.
  intptr_t native_handle() const { return handle_.get(); }

 private:
  platform::OwnedHandle handle_;
};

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
  // three standard ones; the system's text when it cannot be started. The
  // fork happens on one long-lived thread of its own: the parent-death signal
  // follows the forking thread, and pool threads come and go.
  static Outcome<Child> spawn(const SpawnOptions& options);

  ProcessId pid() const { return pid_; }
  // The captured output streams (closed ones when not captured).
  OutputPipe& output() { return out_; }
  OutputPipe& errors() { return err_; }
  // Hands a stream over to the caller.
  OutputPipe take_output() { return std::move(out_); }
  OutputPipe take_errors() { return std::move(err_); }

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
  static Child adopt(ProcessId pid, OutputPipe out, OutputPipe err);

 private:
  ProcessId pid_ = -1;
  OutputPipe out_, err_;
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

// The running executable and its folder, when they can be determined.
std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> executable_dir();
// The arguments the running process was started with, argv[0] first.
std::vector<std::string> own_arguments();
// Runs `program` (the image this process runs when none, even if its file was
// replaced since) in place of this process with `args`; returns only when that
// fails, with the system's description.
std::string replace_process(const std::optional<std::filesystem::path>& program, const std::vector<std::string>& args);
// The system's number of the running process.
ProcessId current_process_id();

// The first entry of PATH holding an executable regular file of this name.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace tessaran::process
