// A long recording in the real program: the microphone plays a tone the speech engine
// hears for several minutes (text arriving at about 6,000-7,000 characters a minute,
// each live piece carrying the whole transcript so far to both windows), the overlay
// in its compact bar and the live transcript shown. No inspector client is attached
// while it samples (--inspector keeps both attached, idle, for comparison). Every
// sample: the program's anonymous memory (what it allocated itself), its main heap
// (`[heap]`) and proportional set size, the web process's, and the CPU of the web
// process's and the program's main threads. Reported: the program's memory slope after
// the first minute (goal: its anonymous memory at most 0.2 MiB a minute; the PSS moves
// also with the libraries' pages that other processes share and with the drawings
// shared with the web process), the web main thread's CPU in the first and the last
// minute (goal: the last within +10 % of the first), and the program's memory after the
// stop against before the recording.
//
//   bench_long_recording [--minutes M] [--inspector]   (default 8 minutes)
//   bench_long_recording --short                       (60 s: checks that it runs)
#include "../common/figures.h"
#include "real_program.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tessaran::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
  double minutes = 0;
  // MiB: the proportional set size, its part not shared with the web process (the
  // pages' drawings are shared memory, whose share swings with what is on screen),
  // the main heap, all anonymous memory, and the web process's PSS.
  double pss = 0, own = 0, heap = 0, anon = 0, web_pss = 0;
  double web_main = 0, program_main = 0, program = 0;  // CPU seconds so far
  long characters = 0;  // bytes of the live transcript, as the recogniser last traced it
};

int web_process(int program) {
  for (int pid : process_tree(program))
    if (process_kind(pid, program) == "web") return pid;
  return 0;
}

double main_thread_cpu(int pid) {
  const std::string p = std::to_string(pid);
  return stat_cpu_seconds(stat_fields("/proc/" + p + "/task/" + p + "/stat"));
}

// Bytes of the live transcript after the recogniser's last window, from its trace
// ("OK <ms> chunk=<n>b acc=<n>b ...": the window's text and the transcript before it).
long transcript_bytes(const std::string& trace) {
  const auto at = trace.rfind(" chunk=");
  long chunk = 0, before = 0;
  if (at == std::string::npos) return 0;
  const char* p = trace.data() + at + 7;
  const char* end = trace.data() + trace.size();
  p = std::from_chars(p, end, chunk).ptr;
  if (const auto acc = trace.find(" acc=", at); acc != std::string::npos)
    std::from_chars(trace.data() + acc + 5, end, before);
  return before + chunk;
}

Sample sample(RealProgram& p, int web, double minutes) {
  Sample s;
  s.minutes = minutes;
  s.pss = pss_kib(p.pid()) / 1024;
  s.own = s.pss - rollup_kib(p.pid(), "Pss_Shmem:") / 1024;
  s.heap = heap_rss_kib(p.pid()) / 1024;
  s.anon = anonymous_rss_kib(p.pid()) / 1024;
  s.web_pss = pss_kib(web) / 1024;
  s.web_main = main_thread_cpu(web);
  s.program_main = main_thread_cpu(p.pid());
  s.program = cpu_seconds(p.pid());
  s.characters = transcript_bytes(p.trace("tessaran-sherpa.log"));
  return s;
}

// Least-squares slope of `y` against the minutes of the samples from `from` on.
double slope(const std::vector<Sample>& v, double from, double Sample::*y) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& s : v) {
    if (s.minutes < from) continue;
    n += 1, sx += s.minutes, sy += s.*y, sxx += s.minutes * s.minutes, sxy += s.minutes * (s.*y);
  }
  const double d = n * sxx - sx * sx;
  return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Percent of one core that `cpu` used between the samples nearest to `from` and `to`.
double percent(const std::vector<Sample>& v, double from, double to, double Sample::*cpu) {
  const Sample *a = &v.front(), *b = &v.back();
  for (const Sample& s : v) {
    if (s.minutes <= from + 1e-9) a = &s;
    if (s.minutes <= to + 1e-9) b = &s;
  }
  const double wall = (b->minutes - a->minutes) * 60;
  return wall > 0 ? (b->*cpu - a->*cpu) / wall * 100 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 8, every = 15, first = 1;  // length, seconds between samples, minutes before the slope
  bool inspector = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--short")) minutes = 1, every = 5, first = 1.0 / 3;
    if (!std::strcmp(argv[i], "--inspector")) inspector = true;
    if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) {
      const char* text = argv[++i];
      if (std::from_chars(text, text + std::strlen(text), minutes).ec != std::errc() || minutes < 2) {
        std::fprintf(stderr, "--minutes needs a number of at least 2, not %s\n", text);
        return 2;
      }
    }
  }
  try {
    RealProgram program("long-recording", minutes * 60 + 1);
    program.sign_in();
    program.step("all-sections");
    program.detach_pages();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the start's work done
    const int web = web_process(program.pid());
    const Sample before = sample(program, web, 0);

    program.attach_pages();
    program.step("record-start");
    const std::string overlay = program.overlay_shown();
    if (!inspector) program.detach_pages();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the recording's start done
    std::fprintf(stderr, "recording, program %d, web process %d\n", program.pid(), web);

    std::vector<Sample> curve;
    const auto start = Clock::now();
    std::thread tone([&] { program.play_tone(); });
    const auto at = [&] { return std::chrono::duration<double>(Clock::now() - start).count() / 60; };
    std::printf("%7s %10s %9s %9s %9s %9s %10s %8s %8s  %s\n", "minute", "text bytes", "PSS MiB", "own MiB",
                "heap MiB", "anon MiB", "web PSS", "web main", "main", "load");
    for (int k = 0;; ++k) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k * every));
      if (due > start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60))) break;
      std::this_thread::sleep_until(due);
      curve.push_back(sample(program, web, at()));
      const Sample& s = curve.back();
      const Sample& prev = curve.size() > 1 ? curve[curve.size() - 2] : s;
      const double wall = (s.minutes - prev.minutes) * 60;
      std::printf("%7.2f %10ld %9.1f %9.1f %9.1f %9.1f %10.1f %7.1f%% %7.1f%%  %s\n", s.minutes, s.characters, s.pss,
                  s.own, s.heap, s.anon, s.web_pss, wall > 0 ? (s.web_main - prev.web_main) / wall * 100 : 0,
                  wall > 0 ? (s.program_main - prev.program_main) / wall * 100 : 0, load_note().c_str());
      std::fflush(stdout);
    }
    tone.join();

    if (!inspector) program.attach_pages();
    const long shown = program.live_transcript_length();
    program.step("record-stop");
    program.detach_pages();
    std::this_thread::sleep_for(std::chrono::seconds(10));  // the stop's work done
    const Sample after = sample(program, web, at());

    const Sample& last = curve.back();
    const double end = last.minutes, window = std::min(1.0, end / 3);
    const double web_start = percent(curve, 0, window, &Sample::web_main);
    const double web_end = percent(curve, end - window, end, &Sample::web_main);
    const double main_start = percent(curve, 0, window, &Sample::program_main);
    const double main_end = percent(curve, end - window, end, &Sample::program_main);
    const double anon_slope = slope(curve, first, &Sample::anon);
    std::printf("%.1f minutes, inspector %s while sampling, overlay %s, %ld characters shown at the end (%.0f a "
                "minute)\n",
                end, inspector ? "attached" : "not attached", overlay.c_str(), shown, shown / end);
    std::printf("program after minute %.2f: anonymous %+.3f MiB/min (goal at most 0.2 MiB/min: %s), heap %+.3f, "
                "PSS %+.3f, own PSS %+.3f MiB/min; web process PSS %+.3f MiB/min\n",
                first, anon_slope, anon_slope <= 0.2 ? "met" : "not met", slope(curve, first, &Sample::heap),
                slope(curve, first, &Sample::pss), slope(curve, first, &Sample::own),
                slope(curve, first, &Sample::web_pss));
    std::printf("web main thread, over the first and the last %.2f minutes: %.2f and %.2f %% of a core (%+.1f %%; goal "
                "within +10 %%: %s); program main thread %.2f and %.2f %%; program in all %.2f %%\n",
                window, web_start, web_end, web_start > 0 ? (web_end / web_start - 1) * 100 : 0,
                web_end <= web_start * 1.1 ? "met" : "not met", main_start, main_end,
                percent(curve, 0, end, &Sample::program));
    std::printf("program's anonymous memory before the recording %.1f MiB (heap %.1f, own PSS %.1f), at its end %.1f "
                "(%.1f, %.1f), 10 s after the stop %.1f (%.1f, %.1f): %+.1f MiB kept\n",
                before.anon, before.heap, before.own, last.anon, last.heap, last.own, after.anon, after.heap, after.own,
                after.anon - before.anon);
    std::printf("%s\n", load_note().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_long_recording: %s\n", e.what());
    return 1;
  }
  return 0;
}
