// CPU of the real program during a recording: every process of its tree (program,
// web, network) over a recording of 60 s, the microphone playing a tone the speech
// engine hears, the overlay in its compact bar and the live transcript shown in the
// main window. The reference, in the same run, is the same program signed in and
// idle for as long. Goal: the recording at most 5 % of one core, all processes together.
// The recording's busiest threads follow its split.
//
//   bench_recording_cpu [--seconds S]   (default 60)
//   bench_recording_cpu --short         (5 s each: checks that it runs)
#include "../common/figures.h"
#include "real_program.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace tessaran::bench;
using Clock = std::chrono::steady_clock;

namespace {

using Split = std::map<std::string, double>;

// CPU seconds and name of one thread ("llvmpipe-3" counted as "llvmpipe").
std::pair<double, std::string> thread_cpu(const std::filesystem::path& task) {
  std::string name;
  const auto f = stat_fields(task / "stat", &name);
  while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-')) name.pop_back();
  return {stat_cpu_seconds(f), name};
}

// CPU seconds by "#pid kind" and by "kind: thread name" of the threads alive.
Split cpu_split(int program) {
  Split s;
  for (int pid : process_tree(program)) {
    const std::string kind = process_kind(pid, program);
    s["#" + std::to_string(pid) + " " + kind] = cpu_seconds(pid);  // with the threads that ended
    std::error_code gone;  // the process ended meanwhile
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
      const auto [thread_used, name] = thread_cpu(task.path());
      s[kind + ": " + name] += thread_used;
    }
  }
  return s;
}

// Percent of one core by kind, "total" and thread while `body` runs.
template <class Body>
Split percent_while(int program, Body body) {
  const Split before = cpu_split(program);
  const auto start = Clock::now();
  body();
  const Split after = cpu_split(program);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // A process that ended meanwhile counts for nothing, one that started for all it used.
  Split out;
  for (auto& [key, used] : after) {
    const double percent = (used - (before.count(key) ? before.at(key) : 0)) / wall * 100;
    if (key[0] != '#') {
      out[key] = percent;
      continue;
    }
    out[key.substr(key.find(' ') + 1)] += percent;
    out["total"] += percent;
  }
  return out;
}

void print(const char* what, Split s) {
  std::printf("%-28s %6.2f %%  (program %.2f, web %.2f, network %.2f, other %.2f)\n", what, s["total"], s["program"],
              s["web"], s["network"], s["other"]);
}

// The threads that used at least 0.2 % of a core, the busiest first.
void print_threads(const Split& s) {
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& [key, percent] : s)
    if (key.find(": ") != std::string::npos && percent >= 0.2) threads.emplace_back(percent, key);
  std::sort(threads.rbegin(), threads.rend());
  for (const auto& [percent, key] : threads) std::printf("  %-36s %6.2f %%\n", key.c_str(), percent);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--short")) seconds = 5;
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      const char* text = argv[++i];
      if (std::from_chars(text, text + std::strlen(text), seconds).ec != std::errc() || seconds <= 0) {
        std::fprintf(stderr, "--seconds needs a positive number, not %s\n", text);
        return 2;
      }
    }
  }
  try {
    RealProgram program("recording-cpu", seconds);
    program.sign_in();
    std::fprintf(stderr, "signed in\n");
    program.step("all-sections");
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the start's work done
    const Split idle = percent_while(program.pid(), [&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });

    std::fprintf(stderr, "idle measured\n");
    program.step("record-start");
    // The overlay as it shows once it follows the recording (its bar, within 10 s).
    const std::string overlay = program.overlay_shown();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the recording's start done
    const Split recording = percent_while(program.pid(), [&] { program.play_tone(); });
    const std::string shown = std::to_string(program.live_transcript_length());
    std::fprintf(stderr, "recording measured\n");
    program.step("record-stop");

    std::printf("%.0f s each, percent of one core (%s); overlay %s, live transcript %s characters\n", seconds,
                load_note().c_str(), overlay.c_str(), shown.c_str());
    print("idle, signed in (reference)", idle);
    print("recording", recording);
    print_threads(recording);
    std::printf("recording: %s (goal at most 5 %% of one core)\n", recording.at("total") <= 5 ? "met" : "not met");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_recording_cpu: %s\n", e.what());
    return 1;
  }
  return 0;
}
