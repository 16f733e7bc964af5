/*
 * Runs the benchmarks, records wall time per iteration by function name, then prints a ratio for
 * each pair registered through `compare`. Pairs must be registered before `main` walks the list
 * after the run. `alternate` is independent of both: a benchmark calls it to time two functions in
 * turns and gets the medians back directly.
 */
#include "compare.h"

#include "../common/figures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace tessaran::bench {
namespace {

struct Line {
  std::string subject, reference;
  double goal;
};

// A local static is built on first use, so `compare` can run from another file's static
// initialiser.
std::vector<Line>& lines() {
  static std::vector<Line> l;
  return l;
}

// The console report, keeping the wall time per iteration of every run.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the median of them.
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations <= 0) continue;
      // The function name carries no arguments, so runs differing only in those share one entry
      // and the latest wins.
      const auto& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        seconds[name] = r.real_accumulated_time / double(r.iterations);
        // Once a median is stored, later single runs can't overwrite it.
        medians.insert(name);
      } else if (r.run_type == Run::RT_Iteration && !medians.count(name)) {
        seconds[name] = r.real_accumulated_time / double(r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::set<std::string> medians;
};

}  // namespace

bool compare(std::string subject, std::string reference, double goal) {
  lines().push_back({std::move(subject), std::move(reference), goal});
  // Always true, so calls can initialise a static and be chained with &&.
  return true;
}

Alternated alternate(int rounds, int calls, const std::function<void()>& reference,
                     const std::function<void()>& subject) {
  using Clock = std::chrono::steady_clock;
  const auto turn = [calls](const std::function<void()>& f) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
  };
  reference();  // connections and caches warm for both
  subject();
  std::vector<double> ref, sub;
  for (int r = 0; r < rounds; ++r) {
    // Three rounds run as reference-subject, subject-reference, reference-subject, so neither side
    // always profits from going second.
    if (r % 2) {
      sub.push_back(turn(subject));
      ref.push_back(turn(reference));
    } else {
      ref.push_back(turn(reference));
      sub.push_back(turn(subject));
    }
  }
  return {median(ref), median(sub)};
}

}  // namespace tessaran::bench

int main(int argc, char** argv) {
  using namespace tessaran::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  for (const auto& l : lines()) {
    auto s = recorder.seconds.find(l.subject), r = recorder.seconds.find(l.reference);
    // A benchmark that was filtered out or failed has no time, so its pair prints nothing.
    if (s == recorder.seconds.end() || r == recorder.seconds.end()) continue;
    const double ratio = s->second / r->second;
    std::printf("%s / %s = %.1f us / %.1f us = %.2fx", l.subject.c_str(), l.reference.c_str(), s->second * 1e6,
                r->second * 1e6, ratio);
    // The unrounded ratio is judged: 1.304 against a goal of 1.3 prints as 1.30x but is not met.
    if (l.goal > 0) std::printf("  (goal at most %.2fx: %s)", l.goal, ratio <= l.goal ? "met" : "not met");
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
