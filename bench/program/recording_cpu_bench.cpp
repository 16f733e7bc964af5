// CPU of the real program during a recording: every process of its tree (program,
// web, network) over a recording of 60 s, the microphone playing a tone the speech
// engine hears, the overlay in its compact bar and the live transcript shown in the
// main window. The reference, in the same run, is the same program signed in and
// idle for as long. Goal: the recording at most 5 % of one core, all processes together.
//
//   bench_recording_cpu [--seconds S]   (default 60)
//   bench_recording_cpu --short         (5 s each: checks that it runs)
#include "../common/figures.h"
#include "real_program.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

using namespace tessaran::bench;
using Clock = std::chrono::steady_clock;

namespace {

using Split = std::map<std::string, double>;  // CPU seconds by process kind, and "total"

Split cpu_split(int program) {
  Split s;
  for (int pid : process_tree(program)) {
    const double used = cpu_seconds(pid);
    s[process_kind(pid, program)] += used;
    s["total"] += used;
  }
  return s;
}

// Percent of one core by kind while `body` runs.
template <class Body>
Split percent_while(int program, Body body) {
  const Split before = cpu_split(program);
  const auto start = Clock::now();
  body();
  const Split after = cpu_split(program);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Split out;
  for (auto& [kind, used] : after) out[kind] = (used - (before.count(kind) ? before.at(kind) : 0)) / wall * 100;
  return out;
}

void print(const char* what, Split s) {
  std::printf("%-28s %6.2f %%  (program %.2f, web %.2f, network %.2f, other %.2f)\n", what, s["total"], s["program"],
              s["web"], s["network"], s["other"]);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--short")) seconds = 5;
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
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
    const std::string overlay = program.overlay_page().evaluate(R"js(new Promise((done) => {
      const end = Date.now() + 10000;
      const look = () => {
        const bar = [...document.querySelectorAll('button')].some((b) => b.title === '停止して保存');
        const panel = document.querySelector('canvas[aria-label="音声レベル"]');
        if (bar || panel || Date.now() > end) return done(bar && !panel ? 'compact' : panel ? 'expanded' : 'hidden');
        setTimeout(look, 100);
      };
      look();
    }))js");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the recording's start done
    const Split recording = percent_while(program.pid(), [&] { program.play_tone(); });
    const std::string shown = program.main_page().evaluate(
        "document.querySelector('[data-testid=\"live-transcript\"]')?.textContent.trim().length ?? -1").dump();
    std::fprintf(stderr, "recording measured\n");
    program.step("record-stop");

    std::printf("%.0f s each, percent of one core (%s); overlay %s, live transcript %s characters\n", seconds,
                load_note().c_str(), overlay.c_str(), shown.c_str());
    print("idle, signed in (reference)", idle);
    print("recording", recording);
    std::printf("recording: %s (goal at most 5 %% of one core)\n", recording.at("total") <= 5 ? "met" : "not met");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_recording_cpu: %s\n", e.what());
    return 1;
  }
  return 0;
}
