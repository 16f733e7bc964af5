// A program the end-to-end tests start: in a process group of its own, ended
// with everything it started (a browser, a session bus) when this object goes,
// or when the test ends without that (fakes/process_guard.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaran::testing {

class ChildProcess {
 public:
  using Env = std::map<std::string, std::string>;  // set on top of the test's own environment

  // `argv[0]` is looked up in PATH unless it holds a slash. `output`: a file that
  // takes standard output and error (appended); empty: standard output is
  // collected line by line (wait_line, lines) and standard error is the test's.
  explicit ChildProcess(std::vector<std::string> argv, const Env& env = {}, const std::filesystem::path& output = {});
  // Still running: SIGTERM, at most 10 s for it to end, then SIGKILL. Then the
  // rest of its group: SIGTERM, at most 1 s to end, SIGKILL.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  bool alive();
  // Sends `sig` (to the program, not its group) and waits at most `limit` for the
  // exit status: the exit code, or 128 + the signal that ended it.
  std::optional<int> stop(int sig, std::chrono::seconds limit = std::chrono::seconds(30));
  // Whether every process of its group (the web engine's, say) has ended by itself
  // within `limit`.
  bool group_ended(std::chrono::seconds limit);

  // Of collected output: the first line that starts with `prefix` / that contains
  // `text`, waiting at most `limit`; every line so far.
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(60));
  std::optional<std::string> wait_line_containing(const std::string& text,
                                                  std::chrono::seconds limit = std::chrono::seconds(30));
  std::vector<std::string> lines();

 private:
  template <class Match>
  std::optional<std::string> wait_for(Match match, std::chrono::seconds limit);
  void collect(int fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace tessaran::testing
