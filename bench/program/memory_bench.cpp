// Memory over a working session of the real program. Each loop is a user's round of
// ordinary use (hour.js): a recording made and stopped, its summary and quiz
// generated, the recording deleted again (so the library holds the same sessions
// after every loop, which the run prints); every session of the library opened with
// each of its tabs and its recording played for a second; a question to the AI chat,
// the conversation reset after the answer; every section shown. After each loop: the
// proportional set size of the program and every process it started (web, network),
// as the user's machine carries it, then the main page's JavaScript heap after a
// garbage collection. The first loops warm the engine's caches up; the goals measure
// growth once they are warm, from the middle loop (loop 10 of 20) to the last: the
// total grows by at most 5 % and the JS heap stays within 3 MiB. The growth over
// loop 1 is printed beside them.
//
//   bench_memory [--loops N]   (default 20, about a minute each; the goals from loop N/2)
//   bench_memory --short       (two loops with a shorter recording: checks that it runs)
//   bench_memory --snapshots DIR  (also the main page's heap snapshot after each loop,
//                                  DIR/heap-<loop>.json, and the objects most grown since
//                                  loop 1 by class)
#include "../common/figures.h"
#include "real_program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tessaran::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
  double seconds = 0, heap_mib = 0;
  int sessions = 0;  // in the library after the loop
  std::map<std::string, double> pss_mib;  // by process kind, and "total"
  // Pages no other process maps, all processes: unlike their proportional share of the
  // shared ones, not moved by other programs on the machine mapping the same libraries.
  double private_mib = 0;
};

Sample sample(RealProgram& p) {
  Sample s;
  for (int pid : process_tree(p.pid())) {
    const double mib = pss_kib(pid) / 1024;
    s.pss_mib[process_kind(pid, p.pid())] += mib;
    s.pss_mib["total"] += mib;
    s.private_mib += (rollup_kib(pid, "Private_Clean:") + rollup_kib(pid, "Private_Dirty:")) / 1024;
  }
  p.overlay_page().collect_garbage();
  s.heap_mib = p.main_page().javascript_bytes() / (1 << 20);
  return s;
}

// Sessions opened and recordings played, over all loops.
int opened = 0, played = 0;

// The sessions the library lists after the loop.
int one_loop(RealProgram& p) {
  p.step("record-start");
  p.play_tone();
  p.step("record-stop");
  p.step("generate");
  p.step("discard");
  std::stringstream ids(p.step("session-ids"));
  int sessions = 0;
  for (std::string id; std::getline(ids, id, ',');) {
    ++sessions;
    p.step("open", id);
    ++opened;
    if (p.step("play") == "ok") ++played;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    p.step("pause");
    p.step("close");
  }
  p.step("chat");
  p.step("all-sections");
  return sessions;
}

// Objects of the page's heap by class, from a snapshot of the inspector's Heap domain
// (nodes are id, size, class index, flags).
std::map<std::string, std::pair<long, double>> heap_classes(const nlohmann::json& snapshot) {
  std::map<std::string, std::pair<long, double>> out;
  const auto& nodes = snapshot.at("nodes");
  const auto& names = snapshot.at("nodeClassNames");
  for (size_t i = 0; i + 3 < nodes.size(); i += 4) {
    auto& [count, bytes] = out[names.at(nodes[i + 2].get<size_t>()).get<std::string>()];
    ++count;
    bytes += nodes[i + 1].get<double>();
  }
  return out;
}

// The snapshot after a loop, kept in `dir`; from loop 2 on, the classes that grew most.
void snapshot(RealProgram& p, const std::string& dir, int loop,
              std::map<std::string, std::pair<long, double>>& first) {
  p.main_page().collect_garbage();
  const std::string data = p.main_page().call("Heap.snapshot")["snapshotData"].get<std::string>();
  std::ofstream(dir + "/heap-" + std::to_string(loop) + ".json") << data;
  auto now = heap_classes(nlohmann::json::parse(data));
  if (loop == 1) return void(first = std::move(now));
  std::vector<std::pair<long, std::string>> grown;
  for (auto& [name, cb] : now) grown.emplace_back(cb.first - first[name].first, name);
  std::sort(grown.rbegin(), grown.rend());
  std::printf("     grown since loop 1:");
  for (size_t i = 0; i < std::min<size_t>(8, grown.size()) && grown[i].first > 0; ++i)
    std::printf(" %s %+ld (%.0f KiB)", grown[i].second.c_str(), grown[i].first,
                (now[grown[i].second].second - first[grown[i].second].second) / 1024);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int loops = 20;
  double tone_seconds = 8;
  std::string snapshots;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--short")) loops = 2, tone_seconds = 3;
    if (!std::strcmp(argv[i], "--loops") && i + 1 < argc) loops = std::max(2, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--snapshots") && i + 1 < argc) snapshots = argv[++i];
  }
  try {
    RealProgram program("memory", tone_seconds);
    program.sign_in();
    std::vector<Sample> curve;
    std::map<std::string, std::pair<long, double>> first_classes;
    std::printf("%4s %8s %9s %9s %9s %9s %9s %9s %9s %8s  %s\n", "loop", "seconds", "total MiB", "program", "web",
                "network", "other", "private", "JS heap", "sessions", "load");
    for (int loop = 1; loop <= loops; ++loop) {
      const auto start = Clock::now();
      const int sessions = one_loop(program);
      Sample s = sample(program);
      s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      s.sessions = sessions;
      curve.push_back(s);
      std::printf("%4d %8.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.2f %8d  %s\n", loop, s.seconds, s.pss_mib["total"],
                  s.pss_mib["program"], s.pss_mib["web"], s.pss_mib["network"], s.pss_mib["other"], s.private_mib,
                  s.heap_mib, s.sessions, load_note().c_str());
      if (!snapshots.empty()) snapshot(program, snapshots, loop, first_classes);
      std::fflush(stdout);
    }
    int fewest = curve.front().sessions, most = fewest;
    for (const Sample& s : curve) fewest = std::min(fewest, s.sessions), most = std::max(most, s.sessions);
    std::printf("%d session details opened, %d of them with their recording played; %d recordings made and "
                "deleted again; the library held %d to %d sessions after the loops\n",
                opened, played, loops, fewest, most);
    // Growth over a stretch of loops: the total's at most and at the last loop (per
    // cent), and the JS heap's farthest from the stretch's first loop (MiB).
    struct Growth {
      double top = 0, last = 0, heap_off = 0;
    };
    const auto pss = [](const Sample& s) { return s.pss_mib.at("total"); };
    const auto growth = [&](size_t from, auto total) {
      Growth g;
      const Sample& base = curve[from];
      double top = total(base);
      for (size_t i = from + 1; i < curve.size(); ++i) {
        top = std::max(top, total(curve[i]));
        g.heap_off = std::max(g.heap_off, std::abs(curve[i].heap_mib - base.heap_mib));
      }
      g.top = (top / total(base) - 1) * 100;
      g.last = (total(curve.back()) / total(base) - 1) * 100;
      return g;
    };
    const size_t middle = static_cast<size_t>(loops / 2) - 1;  // loop 10 of 20
    const Growth warm = growth(middle, pss), all = growth(0, pss);
    const Growth warm_private = growth(middle, [](const Sample& s) { return s.private_mib; });
    // One loop's figure moves by 15 % and more from the next at this scale: the five loops
    // up to loop 10 against the last five, by their medians.
    const auto median_of = [&](size_t from, size_t to, auto figure) {
      std::vector<double> v;
      for (size_t i = from; i < to; ++i) v.push_back(figure(curve[i]));
      return median(v);
    };
    const size_t span = std::min<size_t>(5, middle + 1);
    const double before = median_of(middle + 1 - span, middle + 1, pss), after = median_of(curve.size() - span, curve.size(), pss);
    const auto heap = [](const Sample& s) { return s.heap_mib; };
    std::printf("medians of loops %zu-%zu and %zu-%d: total %.1f -> %.1f MiB (%+.1f %%), JS heap %.2f -> %.2f MiB\n",
                middle + 2 - span, middle + 1, curve.size() - span + 1, loops, before, after, (after / before - 1) * 100,
                median_of(middle + 1 - span, middle + 1, heap), median_of(curve.size() - span, curve.size(), heap));
    std::printf("from loop %zu to loop %d, private pages only (what other programs on the machine do not move): %+.1f "
                "%% (at most %+.1f %% between)\n",
                middle + 1, loops, warm_private.last, warm_private.top);
    std::printf("from loop %zu to loop %d: total %+.1f %% (at most %+.1f %% between; goal at most +5 %%: %s); JS heap "
                "at most %.2f MiB off (goal within 3 MiB: %s)\n",
                middle + 1, loops, warm.last, warm.top, warm.last <= 5 ? "met" : "not met", warm.heap_off,
                warm.heap_off <= 3 ? "met" : "not met");
    std::printf("after loop 1 (warm-up included): total at most %+.1f %%, last loop %+.1f %%; JS heap at most %.2f "
                "MiB off\n",
                all.top, all.last, all.heap_off);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_memory: %s\n", e.what());
    return 1;
  }
  return 0;
}
