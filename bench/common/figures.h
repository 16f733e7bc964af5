// What every benchmark's record needs: medians, and the machine's load.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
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

// Medians of what a subject and a reference return (their seconds) in alternated
// rounds, the subject first in every other one: {subject, reference}.
template <class Subject, class Reference>
std::pair<double, double> alternated(int rounds, const Subject& subject, const Reference& reference) {
  std::vector<double> ours, ref;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2) {
      ours.push_back(subject());
      ref.push_back(reference());
    } else {
      ref.push_back(reference());
      ours.push_back(subject());
    }
  }
  return {median(ours), median(ref)};
}

}  // namespace tessaran::bench
