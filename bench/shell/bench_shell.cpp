// Our shell against a bare GTK + WebKitGTK two-window program: bridge round
// trips per second, a 10 MB reply, start until both pages have loaded, and the
// idle proportional set size of the program with its web processes.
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
  double start_ms = 0, per_second = 0, big_ms = 0, pss_mib = 0;
};

std::vector<int> children_of(int pid) {
  std::vector<int> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid) out.push_back(std::stoi(name));
  }
  return out;
}

double pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      break;
    }
  }
  double total = value;
  for (int child : children_of(pid)) total += pss_kib(child);
  return total;
}

Run run_once(const fs::path& exe, const fs::path& home) {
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
    execl(exe.c_str(), exe.c_str(), nullptr);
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
      run.big_ms = v["bigMs"];
      break;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // settle to idle
  run.pss_mib = pss_kib(pid) / 1024;
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fclose(out);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_shell needs an X display (source scripts/test-env.sh)\n");
    return 1;
  }
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path();
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  std::printf("%-8s %14s %14s %14s %14s\n", "program", "round trips/s", "10 MB reply ms", "start ms", "idle PSS MiB");
  for (auto [name, exe] : {std::pair{"shell", dir / "tessaran-bench-host"}, std::pair{"bare", dir / "tessaran-bench-bare"}}) {
    std::vector<double> rt, big, start, pss;
    for (int i = 0; i < runs; ++i) {
      Run r = run_once(exe, fs::temp_directory_path() / ("tessaran-bench-" + std::string(name)));
      rt.push_back(r.per_second), big.push_back(r.big_ms), start.push_back(r.start_ms), pss.push_back(r.pss_mib);
    }
    std::printf("%-8s %14.0f %14.1f %14.0f %14.1f\n", name, median(rt), median(big), median(start), median(pss));
  }
}
