// What every benchmark's record needs: medians, and the machine's load.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tessaran::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The load averages and the CPU count, for the record of a run.
inline std::string load_note() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char buf[96];
  std::snprintf(buf, sizeof buf, "load %.2f %.2f %.2f on %u CPUs", a, b, c, std::thread::hardware_concurrency());
  return buf;
}

}  // namespace tessaran::bench
