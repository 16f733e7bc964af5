// What the benchmarks read of running processes in /proc: a program's process tree,
// and the proportional set size and CPU time of each process.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tessaran::bench {

// The text of /proc/<pid>/stat after the command's closing parenthesis, split at blanks
// (field 3, the state, comes first); empty when the process is gone.
inline std::vector<std::string> stat_fields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 2));
  return {std::istream_iterator<std::string>(rest), {}};
}

inline std::vector<int> children_of(int pid) {
  std::vector<int> out;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const auto f = stat_fields(std::stoi(name));
    if (f.size() > 1 && std::stoi(f[1]) == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// The process and everything it started, the process first.
inline std::vector<int> process_tree(int pid) {
  std::vector<int> out{pid};
  for (size_t i = 0; i < out.size(); ++i)
    for (int child : children_of(out[i])) out.push_back(child);
  return out;
}

inline std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Proportional set size of one process in KiB (0 when it is gone).
inline double pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double value = 0;
  while (in >> key)
    if (key == "Pss:") {
      in >> value;
      break;
    }
  return value;
}

inline double tree_pss_kib(int pid) {
  double total = 0;
  for (int p : process_tree(pid)) total += pss_kib(p);
  return total;
}

// User plus system CPU seconds one process has used so far (0 when it is gone).
inline double cpu_seconds(int pid) {
  const auto f = stat_fields(pid);
  if (f.size() < 13) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace tessaran::bench
