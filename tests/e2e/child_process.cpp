#include "child_process.h"

#include "private_display.h"
#include "../fakes/process_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace tessaran::testing {

using namespace std::chrono_literals;

namespace {

// Whether a process of group `group` still runs (zombies waiting for whoever
// inherited them do not count).
bool group_running(pid_t group) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    FILE* f = std::fopen(("/proc/" + std::string(e->d_name) + "/stat").c_str(), "r");
    if (!f) continue;  // ended meanwhile
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
    char line[512];
    if (std::fgets(line, sizeof line, f))
      if (const char* end = std::strrchr(line, ')')) {
        char state = 0;
        int ppid = 0, pgrp = 0;
        found = std::sscanf(end + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group && state != 'Z';
      }
    std::fclose(f);
    if (found) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const Env& env, const std::filesystem::path& output) {
  int fds[2] = {-1, -1};
  if (output.empty() && pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    if (output.empty()) {
      dup2(fds[1], 1);
    } else if (int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid_ > 0) {
    setpgid(pid_, pid_);  // so that the group exists before the test signals it
    process_guard::watch(pid_, true);
  }
  if (output.empty()) {
    close(fds[1]);
    if (pid_ > 0)
      reader_ = std::thread([this, fd = fds[0]] { collect(fd); });
    else
      close(fds[0]);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    if (!status_) stop(SIGTERM, 10s);
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // Whatever else of the group is left (a browser, WebKit's processes, the
    // babysitter of a session bus that GLib started on the display): SIGTERM
    // first, since such a babysitter ends its bus on SIGTERM and SIGKILL would
    // leave the bus behind for good; then SIGKILL.
    if (kill(-pid_, SIGTERM) == 0) {
      eventually([&] { return !group_running(pid_); }, 1s, 20ms);
      kill(-pid_, SIGKILL);
    }
    process_guard::release(pid_, true);
  }
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::collect(int fd) {
  std::string buffer;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    buffer.append(chunk, n);
    size_t pos;
    while ((pos = buffer.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(buffer.substr(0, pos));
      buffer.erase(0, pos + 1);
      cv_.notify_all();
    }
  }
  close(fd);
}

bool ChildProcess::alive() {
  if (status_ || pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return !status_;
}

std::optional<int> ChildProcess::stop(int sig, std::chrono::seconds limit) {
  if (alive()) kill(pid_, sig);
  eventually([&] { return !alive(); }, limit);
  return status_;
}

bool ChildProcess::group_ended(std::chrono::seconds limit) {
  return pid_ <= 0 || eventually([&] { return !group_running(pid_); }, limit, 20ms);
}

template <class Match>
std::optional<std::string> ChildProcess::wait_for(Match match, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  cv_.wait_for(lock, limit, [&] {
    for (auto& l : lines_)
      if (match(l)) return (found = l), true;
    return false;
  });
  return found;
}

std::optional<std::string> ChildProcess::wait_line(const std::string& prefix, std::chrono::seconds limit) {
  return wait_for([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, limit);
}

std::optional<std::string> ChildProcess::wait_line_containing(const std::string& text, std::chrono::seconds limit) {
  return wait_for([&](const std::string& l) { return l.find(text) != std::string::npos; }, limit);
}

std::vector<std::string> ChildProcess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace tessaran::testing
