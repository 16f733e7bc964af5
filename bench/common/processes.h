// What the benchmarks read of running processes in /proc: a program's process tree,
// and the proportional set size, heap and CPU time of each process.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tessaran::bench {

// The text of a stat file (/proc/<pid>/stat, /proc/<pid>/task/<tid>/stat) after the
// command's closing parenthesis, split at blanks (field 3, the state, comes first);
// empty when the process is gone. `name` receives the command between the parentheses.
inline std::vector<std::string> stat_fields(const std::filesystem::path& stat_file, std::string* name = nullptr) {
  std::string stat;
  try {
    std::ifstream in(stat_file);
    stat.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {  // the process ended while it was read
    return {};
  }
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) return {};
  if (name) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  return {std::istream_iterator<std::string>(rest), {}};
}
inline std::vector<std::string> stat_fields(int pid) { return stat_fields("/proc/" + std::to_string(pid) + "/stat"); }

// User plus system CPU seconds in the fields of a stat file (0 when they are missing).
inline double stat_cpu_seconds(const std::vector<std::string>& f) {
  if (f.size() < 13) return 0;
  long long ticks = 0;
  for (const std::string* field : {&f[11], &f[12]}) {
    long long v = 0;
    std::from_chars(field->data(), field->data() + field->size(), v);
    ticks += v;
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

// A figure of one process's smaps_rollup in KiB ("Pss:", "Pss_Shmem:"; 0 when it is gone).
inline double rollup_kib(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double value = 0;
  while (in >> key)
    if (key == field) {
      in >> value;
      break;
    }
  return value;
}

// Proportional set size of one process in KiB (0 when it is gone).
inline double pss_kib(int pid) { return rollup_kib(pid, "Pss:"); }

// Resident KiB of the process's main heap (the `[heap]` mapping that brk grows), and
// its anonymous resident KiB in all (0 when it is gone).
inline double heap_rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  bool in_heap = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17)
      in_heap = line.size() >= 6 && line.compare(line.size() - 6, 6, "[heap]") == 0;
    else if (in_heap && line.rfind("Rss:", 0) == 0)
      return std::stod(line.substr(4));
  }
  return 0;
}
inline double anonymous_rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8));
  return 0;
}

inline double tree_pss_kib(int pid) {
  double total = 0;
  for (int p : process_tree(pid)) total += pss_kib(p);
  return total;
}

// User plus system CPU seconds one process has used so far (0 when it is gone).
inline double cpu_seconds(int pid) { return stat_cpu_seconds(stat_fields(pid)); }

}  // namespace tessaran::bench
