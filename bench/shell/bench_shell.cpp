// Our shell against a bare GTK + WebKitGTK two-window program: bridge round
// trips per second (one call at a time, and 1000 calls issued at once), a 10 MB
// reply, start until both pages have loaded, and the idle proportional set size
// of the program with its web processes. Runs of the programs alternate, so that
// a change of machine load touches all alike; each run is printed with the load,
// and every run has a home folder of its own. The like-for-like reference is the
// bare program making the shell's choices (one shared web process, the same
// drawing per window).
#include "../common/figures.h"
#include "../common/processes.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  double start_ms = 0, per_second = 0, pipelined_per_second = 0, big_ms = 0, pss_mib = 0;
};

Run run_once(const fs::path& exe, const char* arg, const fs::path& home) {
  fs::remove_all(home);
  fs::create_directories(home / "data");
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  auto t0 = Clock::now();
  int pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], 1);
    close(fds[0]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    execl(exe.c_str(), exe.c_str(), arg, nullptr);
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  Run run;
  int loaded = 0;
  char line[1 << 16];
  while (fgets(line, sizeof line, out)) {
    std::string l(line);
    if (l.rfind("REPORT ", 0) != 0) continue;
    if (l.find(" loaded ") != std::string::npos && ++loaded == 2)
      run.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (l.rfind("REPORT main result ", 0) == 0) {
      auto v = nlohmann::json::parse(l.substr(19));
      run.per_second = v["perSecond"];
      run.pipelined_per_second = v["pipelinedPerSecond"];
      run.big_ms = v["bigMs"];
      break;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // settle to idle
  run.pss_mib = tessaran::bench::tree_pss_kib(pid) / 1024;
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fclose(out);
  return run;
}

using tessaran::bench::load_note;
using tessaran::bench::median;

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_shell needs an X display (source scripts/test-env.sh)\n");
    return 1;
  }
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path();
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  // The goals compare the shell with "bare, like shell"; the bare program with its
  // defaults and drawn wholly on the CPU show what the choices cost.
  struct Program {
    const char* name;
    fs::path exe;
    const char* arg;
  };
  const Program programs[] = {{"shell", dir / "tessaran-bench-host", nullptr},
                              {"bare, like shell", dir / "tessaran-bench-bare", "--like-shell"},
                              {"bare", dir / "tessaran-bench-bare", nullptr},
                              {"bare, CPU", dir / "tessaran-bench-bare", "--cpu-drawn"}};
  std::map<std::string, std::vector<Run>> results;
  std::string base = (fs::temp_directory_path() / "tessaran-bench-XXXXXX").string();
  if (!::mkdtemp(base.data())) return 1;
  for (int i = 0; i < runs; ++i)
    for (auto& [name, exe, arg] : programs) {
      const Run r = run_once(exe, arg, fs::path(base) / "home");
      results[name].push_back(r);
      std::printf("run %d %-18s %8.0f round trips/s %8.0f pipelined/s %8.1f ms 10 MB %6.0f ms start %7.1f MiB; %s\n",
                  i + 1, name, r.per_second, r.pipelined_per_second, r.big_ms, r.start_ms, r.pss_mib,
                  load_note().c_str());
      std::fflush(stdout);
    }
  fs::remove_all(base);
  std::map<std::string, Run> med;
  for (auto& [name, list] : results) {
    auto of = [&](double Run::*field) {
      std::vector<double> v;
      for (auto& r : list) v.push_back(r.*field);
      return median(v);
    };
    med[name] = Run{of(&Run::start_ms), of(&Run::per_second), of(&Run::pipelined_per_second), of(&Run::big_ms),
                    of(&Run::pss_mib)};
  }
  std::printf("medians of %d runs\n", runs);
  std::printf("%-18s %14s %14s %14s %10s %13s\n", "program", "round trips/s", "pipelined/s", "10 MB reply ms",
              "start ms", "idle PSS MiB");
  for (auto& [name, exe, arg] : programs) {
    const Run& r = med[name];
    std::printf("%-18s %14.0f %14.0f %14.1f %10.0f %13.1f\n", name, r.per_second, r.pipelined_per_second, r.big_ms,
                r.start_ms, r.pss_mib);
  }
  const Run& s = med["shell"];
  for (const char* ref : {"bare, like shell", "bare", "bare, CPU"}) {
    const Run& b = med[ref];
    std::printf("%-18s %14.2f %14.2f %14.2f %10.2f %13.2f\n", ("shell / " + std::string(ref)).c_str(),
                s.per_second / b.per_second, s.pipelined_per_second / b.pipelined_per_second, s.big_ms / b.big_ms,
                s.start_ms / b.start_ms, s.pss_mib / b.pss_mib);
  }
  std::printf("pipelined / sequential: shell %.2f, bare %.2f\n", s.pipelined_per_second / s.per_second,
              med["bare"].pipelined_per_second / med["bare"].per_second);
}
