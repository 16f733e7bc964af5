// What a test starts ends with the test, however the test ends. The fixtures end
// their processes themselves as before; when the test ends without that (a signal,
// SIGKILL, CTest's timeout, a fatal failure, exit()), a guardian ends them: a shell
// the test starts at its first `watch`, which hears over a socket only the test
// holds which processes (or groups) are the test's. When that socket closes (the
// test is gone, whatever ended it) the guardian sends what is left SIGTERM, after
// at most 5 s SIGKILL, and ends. It is in a process group of its own and ignores
// the signals of a terminal or of `timeout`, which go to the test's group.
//
// Header only, as the fixtures that use it (local_service.h, e2e/private_display.h).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace tessaran::testing::process_guard {

namespace detail {

// The guardian: a shell that reads "+ TARGET" and "- TARGET" lines (TARGET: a pid,
// or minus a process group) until the test is gone, then ends what is left.
constexpr const char* kGuardian = R"(targets=' '
while read -r change target; do
  if [ "$change" = + ]; then targets="$targets$target "
  else case $targets in *" $target "*) targets="${targets%% $target *} ${targets#* $target }";; esac
  fi
done
set -- $targets
[ $# -gt 0 ] || exit 0
alive() { for t; do kill -s 0 -- "$t" 2>/dev/null && return 0; done; return 1; }
kill -s TERM -- "$@" 2>/dev/null
i=0
while [ $i -lt 50 ] && alive "$@"; do sleep 0.1; i=$((i + 1)); done
kill -s KILL -- "$@" 2>/dev/null
exit 0)";

inline std::mutex& mutex() {
  static std::mutex m;
  return m;
}
inline int& socket_fd() {
  static int fd = -1;
  return fd;
}

inline void send(char change, pid_t target) {
  std::lock_guard lock(mutex());
  int& fd = socket_fd();
  if (fd < 0) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const pid_t guardian = ::fork();
    if (guardian == 0) {
      // Until the exec only async-signal-safe calls: the test may run threads.
      ::setpgid(0, 0);
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);
      // No copy of the test's other descriptors: a reader waiting for the end of a
      // pipe, or CTest waiting for the end of the test's output, would wait for it.
      ::dup2(pair[1], 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close_range(3, ~0U, 0);
      ::execl("/bin/sh", "sh", "-c", kGuardian, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pair[1]);
    if (guardian < 0) {
      ::close(pair[0]);
      return;
    }
    fd = pair[0];
  }
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%c %d\n", change, static_cast<int>(target));
  (void)::send(fd, line, n, MSG_NOSIGNAL);
}

}  // namespace detail

// `pid` (with `group`: its whole process group, of which it is the leader) ends
// with the test. Called by the parent right after the fork.
inline void watch(pid_t pid, bool group) { detail::send('+', group ? -pid : pid); }
// Once it has ended and been waited for.
inline void release(pid_t pid, bool group) { detail::send('-', group ? -pid : pid); }

}  // namespace tessaran::testing::process_guard
