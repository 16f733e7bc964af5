// A long recording in the real program: the microphone plays a tone the speech engine
// hears for several minutes (text at about 6,000-7,000 characters a minute, each piece
// going to both windows), the overlay in its compact bar and the live transcript shown.
// In the lecture mode the speech model hears each frame of the tone as a sentence of
// 20 characters instead of "a": a two-hour lecture's text (800,000 characters) comes in
// a few minutes, in pieces of about 11,000 characters at the same pace. No inspector
// client is attached while it samples (--inspector keeps both attached, idle, for
// comparison).
//
// Every 5 s: the anonymous memory of every process of the program (the program, the
// web process that serves both windows, the network process), the program's main heap,
// and the CPU of the web process's and the program's main threads. The web process's
// memory rises with the garbage its collector has not taken yet: it is judged by its
// floor, the least figure of each stretch of samples (a minute, or 30 s in the lecture
// mode). Goals: every process's anonymous memory after minute 5 at most +0.3 MiB a
// minute, or in the lecture mode at most +15 MiB per 100,000 characters after the first
// 100,000; the web main thread's CPU per piece at the end within +10 % of its figure in
// the first minutes (after the first); within a minute of the stop the web process's
// memory back within 20 MiB of its figure before the recording, in the same views (the
// recording's detail, which the stop opens, measured and closed). A short recording goes
// before the measured one (what the first recording loads once is not the long one's),
// and after the stop a full collection of both pages' heaps shows what is no garbage.
//
//   bench_long_recording [--minutes M] [--inspector]   (default 8 minutes)
//   bench_long_recording --lecture [--characters N]     (default 800,000 characters)
//   bench_long_recording --short                       (the lecture mode for 40 s: checks that it runs)
#include "../common/figures.h"
#include "real_program.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace tessaran::bench;
using Clock = std::chrono::steady_clock;

namespace {

// What the lecture mode's model hears in each frame of the tone: 20 characters, 60 bytes.
constexpr const char* kLectureSentence = "講義では光合成の仕組みを順に説明します。";
constexpr double kLectureBytesPerCharacter = 3;

struct Processes {
  int program = 0, web = 0, network = 0;
};

Processes processes_of(int program) {
  Processes p{program, 0, 0};
  for (int pid : process_tree(program)) {
    const std::string kind = process_kind(pid, program);
    if (kind == "web" && !p.web) p.web = pid;
    if (kind == "network" && !p.network) p.network = pid;
  }
  return p;
}

struct Sample {
  double minutes = 0;
  double characters = 0;  // of the live transcript, as the recogniser last traced it
  double pieces = 0;      // windows that gave text so far
  // MiB of anonymous memory: the program, the web process, the network process; the program's main heap.
  double program = 0, web = 0, network = 0, heap = 0;
  double web_main = 0, program_main = 0;  // CPU seconds so far
};

double main_thread_cpu(int pid) {
  const std::string p = std::to_string(pid);
  return stat_cpu_seconds(stat_fields("/proc/" + p + "/task/" + p + "/stat"));
}

// Bytes of the live transcript after the recogniser's last window, and the windows
// with text, from its trace ("OK <ms> chunk=<n>b acc=<n>b ...": the window's text and
// the transcript before it).
std::pair<long, long> transcript_trace(const std::string& trace) {
  long windows = trace.starts_with("OK ") ? 1 : 0;
  for (size_t at = trace.find("\nOK "); at != std::string::npos; at = trace.find("\nOK ", at + 1)) ++windows;
  const auto at = trace.rfind(" chunk=");
  long chunk = 0, before = 0;
  if (at == std::string::npos) return {0, windows};
  const char* end = trace.data() + trace.size();
  std::from_chars(trace.data() + at + 7, end, chunk);
  if (const auto acc = trace.find(" acc=", at); acc != std::string::npos)
    std::from_chars(trace.data() + acc + 5, end, before);
  return {before + chunk, windows};
}

Sample sample(RealProgram& p, const Processes& procs, double minutes, double bytes_per_character) {
  Sample s;
  s.minutes = minutes;
  s.program = anonymous_rss_kib(procs.program) / 1024;
  s.web = anonymous_rss_kib(procs.web) / 1024;
  s.network = anonymous_rss_kib(procs.network) / 1024;
  s.heap = heap_rss_kib(procs.program) / 1024;
  s.web_main = main_thread_cpu(procs.web);
  s.program_main = main_thread_cpu(procs.program);
  const auto [bytes, windows] = transcript_trace(p.trace("tessaran-sherpa.log"));
  s.characters = double(bytes) / bytes_per_character;
  s.pieces = double(windows);
  return s;
}

// Least-squares slope of `y` against `x` over the samples where `x` is at least `from`.
double slope(const std::vector<Sample>& v, double Sample::*x, double from, double Sample::*y) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& s : v) {
    if (s.*x < from) continue;
    n += 1, sx += s.*x, sy += s.*y, sxx += s.*x * s.*x, sxy += s.*x * (s.*y);
  }
  const double d = n * sxx - sx * sx;
  return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// The least sample of each stretch of `minutes`: the memory the collector leaves.
std::vector<Sample> floors(const std::vector<Sample>& v, double minutes, double Sample::*y) {
  std::map<long, Sample> least;
  for (const Sample& s : v) {
    auto [it, fresh] = least.try_emplace(long(s.minutes / minutes), s);
    if (!fresh && s.*y < it->second.*y) it->second = s;
  }
  std::vector<Sample> out;
  for (auto& [_, s] : least) out.push_back(s);
  return out;
}

// The samples nearest to `from` and `to` (in minutes).
std::pair<const Sample*, const Sample*> span(const std::vector<Sample>& v, double from, double to) {
  const Sample *a = &v.front(), *b = &v.back();
  for (const Sample& s : v) {
    if (s.minutes <= from + 1e-9) a = &s;
    if (s.minutes <= to + 1e-9) b = &s;
  }
  return {a, b};
}

// Percent of one core that `cpu` used between `from` and `to`, and its CPU milliseconds per piece.
std::pair<double, double> cpu_between(const std::vector<Sample>& v, double from, double to, double Sample::*cpu) {
  const auto [a, b] = span(v, from, to);
  const double wall = (b->minutes - a->minutes) * 60, pieces = b->pieces - a->pieces;
  return {wall > 0 ? (b->*cpu - a->*cpu) / wall * 100 : 0, pieces > 0 ? (b->*cpu - a->*cpu) / pieces * 1000 : 0};
}

const char* verdict(bool met) { return met ? "met" : "not met"; }

}  // namespace

int main(int argc, char** argv) {
  constexpr int kWarmUpSeconds = 10;
  double minutes = 8, characters = 800'000;
  bool inspector = false, lecture = false, short_run = false;
  for (int i = 1; i < argc; ++i) {
    const auto number = [&](double least, double& into) {
      const char* text = i + 1 < argc ? argv[++i] : "";
      if (std::from_chars(text, text + std::strlen(text), into).ec != std::errc() || into < least) {
        std::fprintf(stderr, "%s needs a number of at least %g, not %s\n", argv[i - 1], least, text);
        std::exit(2);
      }
    };
    if (!std::strcmp(argv[i], "--short")) short_run = lecture = true;
    if (!std::strcmp(argv[i], "--lecture")) lecture = true;
    if (!std::strcmp(argv[i], "--inspector")) inspector = true;
    if (!std::strcmp(argv[i], "--minutes")) number(2, minutes);
    if (!std::strcmp(argv[i], "--characters")) number(10'000, characters);
  }
  // The lecture mode runs until the text is there, within a bound; the tone lasts longer.
  if (lecture) minutes = short_run ? 2.0 / 3 : 12;
  const double every = 5.0 / 60;                              // minutes between samples
  const double stretch = lecture ? 0.5 : 1;                   // minutes of a floor's stretch
  const double settled = short_run ? 1.0 / 3 : lecture ? 0 : 5;  // minutes before the memory is judged
  const double bytes_per_character = lecture ? kLectureBytesPerCharacter : 1;
  try {
    RealProgram program("long-recording", minutes * 60 + 30, lecture ? kLectureSentence : "");
    program.sign_in();
    program.step("all-sections");
    program.detach_pages();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the start's work done
    const Processes procs = processes_of(program.pid());
    const Sample first = sample(program, procs, 0, bytes_per_character);
    // A short recording first: what the program's first recording loads once (its code,
    // the engine's caches) is no part of what the measured one makes.
    program.attach_pages();
    program.step("record-start");
    program.start_tone();
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    program.stop_tone();
    program.step("record-stop");
    program.step("close-session");
    program.step("all-sections");
    const double script_heap_before = program.main_page().javascript_bytes() / (1 << 20);
    program.detach_pages();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const Sample before = sample(program, procs, 0, bytes_per_character);

    program.attach_pages();
    program.step("record-start");
    const std::string overlay = program.overlay_shown();
    if (!inspector) program.detach_pages();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the recording's start done
    std::fprintf(stderr, "recording, program %d, web process %d, network process %d\n", procs.program, procs.web,
                 procs.network);

    std::vector<Sample> curve;
    const auto start = Clock::now();
    program.start_tone();
    const auto at = [&] { return std::chrono::duration<double>(Clock::now() - start).count() / 60; };
    std::printf("%7s %10s %6s %9s %9s %9s %9s %9s %8s  %s\n", "minute", "characters", "pieces", "program", "heap",
                "web", "network", "web main", "main", "load (anonymous MiB, % of a core)");
    for (int k = 0;; ++k) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k * every * 60));
      if (due > start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60))) break;
      std::this_thread::sleep_until(due);
      curve.push_back(sample(program, procs, at(), bytes_per_character));
      const Sample& s = curve.back();
      const Sample& prev = curve.size() > 1 ? curve[curve.size() - 2] : s;
      const double wall = (s.minutes - prev.minutes) * 60;
      std::printf("%7.2f %10.0f %6.0f %9.1f %9.1f %9.1f %9.1f %8.1f%% %7.1f%%  %s\n", s.minutes, s.characters, s.pieces,
                  s.program, s.heap, s.web, s.network, wall > 0 ? (s.web_main - prev.web_main) / wall * 100 : 0,
                  wall > 0 ? (s.program_main - prev.program_main) / wall * 100 : 0, load_note().c_str());
      std::fflush(stdout);
      if (lecture && !short_run && s.characters >= characters) break;
    }
    program.stop_tone();

    if (!inspector) program.attach_pages();
    const long shown = program.live_transcript_length();
    program.step("record-stop");
    const double stopped = at();
    // The recording's detail as it opens after the stop, then closed: the views as before the recording.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    program.detach_pages();
    const Sample detail = sample(program, procs, at(), bytes_per_character);
    program.attach_pages();
    program.step("close-session");
    program.detach_pages();
    // Within a minute of the stop: the web process back near its figure before the recording.
    std::vector<Sample> after;
    for (int k = 1; k <= 12; ++k) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(stopped * 60 + k * 5)));
      after.push_back(sample(program, procs, at(), bytes_per_character));
      if (short_run && after.back().web <= before.web + 20) break;  // the short run: once it is back
    }

    // Then a full collection of both pages' heaps: what stays is no garbage of the pages' scripts.
    program.attach_pages();
    program.overlay_page().collect_garbage();
    const double script_heap = program.main_page().javascript_bytes() / (1 << 20);  // the process's one heap, collected
    program.detach_pages();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Sample collected = sample(program, procs, at(), bytes_per_character);

    const Sample& last = curve.back();
    const double end = last.minutes;
    // The web main thread over a stretch after the first minute and over the last one.
    const double early = std::min(1.0, end / 6);
    const double window = std::min(2.0, (end - early) / 3);
    const auto [web_start, web_start_piece] = cpu_between(curve, early, early + window, &Sample::web_main);
    const auto [web_end, web_end_piece] = cpu_between(curve, end - window, end, &Sample::web_main);
    const auto [main_start, main_start_piece] = cpu_between(curve, early, early + window, &Sample::program_main);
    const auto [main_end, main_end_piece] = cpu_between(curve, end - window, end, &Sample::program_main);
    std::printf("%.1f minutes, %.0f characters in %.0f pieces, inspector %s while sampling, overlay %s, %ld characters "
                "shown on the home card at the end\n",
                end, last.characters, last.pieces, inspector ? "attached" : "not attached", overlay.c_str(), shown);

    bool met = true;
    const auto judge = [&](const char* name, double Sample::*y, bool floor) {
      const std::vector<Sample> v = floor ? floors(curve, stretch, y) : curve;
      if (lecture) {
        const double from = short_run ? 0 : 100'000;
        const double per = slope(v, &Sample::characters, from, y) * 100'000;
        const bool ok = per <= 15;
        met = met && ok;
        std::printf("%s%s from %.0f characters on: %+.2f MiB per 100,000 characters (goal at most 15: %s); "
                    "%+.3f MiB a minute\n",
                    name, floor ? " (floor)" : "", from, per, verdict(ok), slope(v, &Sample::minutes, 0, y));
      } else {
        const double per = slope(v, &Sample::minutes, settled, y);
        const bool ok = per <= 0.3;
        met = met && ok;
        std::printf("%s%s after minute %.2f: %+.3f MiB a minute (goal at most 0.3: %s)\n", name,
                    floor ? " (floor)" : "", settled, per, verdict(ok));
      }
    };
    judge("program's anonymous memory", &Sample::program, false);
    judge("web process's anonymous memory", &Sample::web, true);
    judge("network process's anonymous memory", &Sample::network, false);
    std::printf("program's main heap %+.3f MiB a minute\n", slope(curve, &Sample::minutes, settled, &Sample::heap));

    const bool cpu_ok = web_end_piece <= web_start_piece * 1.1;
    met = met && cpu_ok;
    std::printf("web main thread, minutes %.2f-%.2f and %.2f-%.2f: %.2f and %.2f %% of a core, %.1f and %.1f ms a "
                "piece (%+.1f %%; goal within +10 %%: %s); program main thread %.2f and %.2f %% (%.1f and %.1f ms a "
                "piece)\n",
                early, early + window, end - window, end, web_start, web_end, web_start_piece, web_end_piece,
                web_start_piece > 0 ? (web_end_piece / web_start_piece - 1) * 100 : 0, verdict(cpu_ok), main_start,
                main_end, main_start_piece, main_end_piece);

    const Sample* back = nullptr;
    for (const Sample& s : after)
      if (!back && s.web <= before.web + 20) back = &s;
    met = met && back;
    std::printf("web process's anonymous memory before the recording %.1f MiB (%.1f before the first recording, one of "
                "%d s), at its end %.1f, after the stop:",
                before.web, first.web, kWarmUpSeconds, last.web);
    for (const Sample& s : after) std::printf(" %.1f", s.web);
    if (back)
      std::printf(" (back within 20 MiB %.0f s after the stop: met)\n", (back->minutes - stopped) * 60);
    else
      std::printf(" (not back within 20 MiB in a minute: not met)\n");
    std::printf("web process with the recording's detail open %.0f s after the stop %.1f MiB\n",
                (detail.minutes - stopped) * 60, detail.web);
    std::printf("web process after a full collection of both pages' heaps %.1f MiB, its script heap %.1f MiB "
                "(%.1f before the recording)\n",
                collected.web, script_heap, script_heap_before);
    std::printf("program %.1f → %.1f → %.1f MiB, network process %.1f → %.1f → %.1f MiB (before, at the end, %.0f s "
                "after the stop)\n",
                before.program, last.program, after.back().program, before.network, last.network, after.back().network,
                (after.back().minutes - stopped) * 60);
    std::printf("all goals: %s\n%s\n", verdict(met), load_note().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_long_recording: %s\n", e.what());
    return 1;
  }
  return 0;
}
