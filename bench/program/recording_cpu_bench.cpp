// CPU of the real program during a recording against a bare GTK + WebKitGTK program
// fed the same events: every process of each tree (program, web, network) and their
// threads, over a recording of 60 s with the microphone playing a tone the speech
// engine hears, the overlay in its compact bar and the live transcript shown in the
// main window. The reference (bare_recording.cpp) replays the events each of the
// program's pages received in the round before it, at the same times, into pages of
// plain elements. No inspector client is attached while either is measured. Rounds
// alternate which goes first; medians are reported. Goal: the
// program at most 1.5× the reference, all processes together. The program idle for as
// long is shown beside them. Last, the transcript tab of a 45-minute session (300,000
// characters) is opened, three times alternated with the one of a session whose text is
// one turn (once in the short mode): goal, no frame over 100 ms (median).
//
//   bench_recording_cpu [--seconds S] [--rounds N]   (default 60 s, 3 rounds)
//   bench_recording_cpu --short                      (5 s, one round: checks that it runs)
//   bench_recording_cpu --transcript-tab             (only the transcript tab's frames, 3 rounds)
#include "../common/figures.h"
#include "real_program.h"

#include "e2e/child_process.h"
#include "e2e/program_home.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
      // The program's and the reference's main threads by one name.
      s[kind + ": " + (kind == "program" && task.path().filename() == std::to_string(pid) ? "main thread" : name)] += thread_used;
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
  std::printf("%-30s %6.2f %%  (program %.2f, web %.2f, network %.2f, other %.2f)\n", what, s["total"], s["program"],
              s["web"], s["network"], s["other"]);
}

// The threads that used at least 0.2 % of a core in either, the busiest of the first first.
void print_threads(const Split& ours, const Split& ref) {
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& [key, percent] : ours)
    if (key.find(": ") != std::string::npos && (percent >= 0.2 || (ref.count(key) && ref.at(key) >= 0.2)))
      threads.emplace_back(percent, key);
  for (const auto& [key, percent] : ref)
    if (key.find(": ") != std::string::npos && percent >= 0.2 && !ours.count(key)) threads.emplace_back(0, key);
  std::sort(threads.rbegin(), threads.rend());
  std::printf("  %-36s %9s %9s\n", "thread", "program", "reference");
  for (const auto& [percent, key] : threads)
    std::printf("  %-36s %8.2f%% %8.2f%%\n", key.c_str(), percent, ref.count(key) ? ref.at(key) : 0.0);
}

// The median of every figure over the rounds (a figure missing from a round counts 0).
Split medians(const std::vector<Split>& rounds) {
  Split out;
  std::map<std::string, std::vector<double>> all;
  for (const auto& r : rounds)
    for (const auto& [key, v] : r) all[key];
  for (auto& [key, values] : all) {
    for (const auto& r : rounds) values.push_back(r.count(key) ? r.at(key) : 0);
    out[key] = median(values);
  }
  return out;
}

// Keeps, in the page, every event the bridge hands it from now on: its time (ms since
// the epoch), name and payload text.
constexpr const char* kRecordEvents = R"js((() => {
  const inbound = window.__TESSARAN_IN__;
  const deliver = inbound.e;
  const kept = (window.__benchEvents = []);
  inbound.e = function (event, text) {
    kept.push([Date.now(), event, text]);
    return deliver.apply(this, arguments);
  };
  window.__benchEventsStop = () => { inbound.e = deliver; return kept; };
  return true;
})())js";

// One round of the program: a recording of `seconds` with the tone; what each page
// received is added to `trace` (times from the measure's start).
Split program_round(RealProgram& program, nlohmann::json& trace, std::string& note) {
  program.step("record-start");
  const std::string overlay = program.overlay_shown();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the recording's start done
  program.main_page().evaluate(kRecordEvents);
  program.overlay_page().evaluate(kRecordEvents);
  const auto epoch_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // No inspector client while it is measured.
  program.detach_pages();
  const auto start = epoch_ms();
  const Split recording = percent_while(program.pid(), [&] { program.play_tone(); });
  program.attach_pages();
  trace = nlohmann::json::array();
  std::map<std::string, int> counts;
  size_t longest = 0;
  std::pair<const char*, PageSession*> pages[] = {{"main", &program.main_page()}, {"overlay", &program.overlay_page()}};
  for (auto& [label, page] : pages)
    for (auto& e : page->evaluate("window.__benchEventsStop()")) {
      const auto at = e[0].get<long long>() - start;
      if (at < 0) continue;
      trace.push_back({label, at, e[1], e[2]});
      ++counts[std::string(label) + " " + e[1].get<std::string>()];
      longest = std::max(longest, e[2].get<std::string>().size());
    }
  const long shown = program.live_transcript_length();
  program.step("record-stop");
  note = "overlay " + overlay + ", live transcript " + std::to_string(shown) + " characters; events:";
  for (const auto& [key, n] : counts) note += " " + key + " " + std::to_string(n);
  note += " (longest payload " + std::to_string(longest) + " B)";
  return recording;
}

// One round of the reference: the bare program replays `trace` (written to a file in
// `home`); the CPU from the replay's start to its end.
Split reference_round(const nlohmann::json& trace, const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  fs::remove_all(home);
  fs::create_directories(home / "data");
  const fs::path file = home / "trace.json";
  std::ofstream(file) << trace.dump();
  tessaran::testing::ChildProcess bare({(fs::read_symlink("/proc/self/exe").parent_path() / "tessaran-bench-bare-recording").string(), file.string()},
                             tessaran::testing::program_environment(home));
  if (!bare.wait_line("REPORT start", std::chrono::seconds(60))) throw std::runtime_error("the reference did not start");
  const double seconds = trace.empty() ? 0 : trace.back()[1].get<double>() / 1000;
  Split s = percent_while(bare.pid(), [&] {
    if (!bare.wait_line("REPORT end", std::chrono::seconds(static_cast<long>(seconds) * 2 + 60)))
      throw std::runtime_error("the reference did not end its replay");
  });
  return s;
}

// A 45-minute session's text of `characters` characters: about 6,700 a minute, in
// sentences with a line break now and then.
std::string long_transcript(size_t characters) {
  const char* phrases[] = {"予算の配分について確認します。", "採用は来月から始めたいと思います。",
                           "その件は次回までに資料をまとめておきます。", "広告費は前年並みで問題ないでしょうか。"};
  std::string text;
  size_t count = 0;
  const auto add = [&](char byte) {
    if ((byte & 0xC0) != 0x80 && count++ == characters) return false;  // a character's first byte
    text += byte;
    return true;
  };
  for (size_t i = 0;; ++i) {
    for (const char* c = phrases[i % 4]; *c; ++c)
      if (!add(*c)) return text;
    if (i % 23 == 22 && !add('\n')) return text;
  }
}

// The transcript tab of each long session opened `rounds` times, alternated.
void transcript_tab(RealProgram& program, const std::vector<std::string>& long_sessions, int rounds) {
  const char* shapes[] = {"its stored text", "one turn"};
  std::vector<double> longest[2];
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < long_sessions.size(); ++i) {
      const auto frames = nlohmann::json::parse(program.step("transcript-frames", long_sessions[i]));
      longest[i].push_back(frames["longestMs"]);
      std::printf("transcript tab of a 45-minute session (300,000 characters, %s): longest frame %.0f ms of %d in 3 s, "
                  "%d characters shown; %s\n",
                  shapes[i], longest[i].back(), frames["frames"].get<int>(), frames["characters"].get<int>(),
                  load_note().c_str());
    }
  for (size_t i = 0; i < long_sessions.size(); ++i) {
    const double m = median(longest[i]);
    std::printf("transcript tab (%s): longest frame, median of %d: %.0f ms (goal at most 100 ms: %s)\n", shapes[i],
                rounds, m, m <= 100 ? "met" : "not met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60, rounds = 3;
  bool tab_only = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--short")) seconds = 5, rounds = 1;
    if (!std::strcmp(argv[i], "--transcript-tab")) tab_only = true;
    double* value = !std::strcmp(argv[i], "--seconds") ? &seconds : !std::strcmp(argv[i], "--rounds") ? &rounds : nullptr;
    if (value && i + 1 < argc) {
      const char* text = argv[++i];
      if (std::from_chars(text, text + std::strlen(text), *value).ec != std::errc() || *value <= 0) {
        std::fprintf(stderr, "%s needs a positive number, not %s\n", argv[i - 1], text);
        return 2;
      }
    }
  }
  try {
    RealProgram program("recording-cpu", seconds);
    // Two sessions of 45 minutes for the transcript tab: the stored text alone, and the
    // same text as the one turn of a recording's stop.
    const std::string text = long_transcript(300'000);
    std::vector<std::string> long_sessions;
    for (const auto& session :
         {nlohmann::json{{"title", "45分の講義"}, {"mode", "lecture"}, {"audioSeconds", 2700}, {"transcript", text}},
          nlohmann::json{{"title", "45分の会議"}, {"mode", "meeting"}, {"audioSeconds", 2700}, {"transcript", text},
                         {"turns", {{{"id", "t0"}, {"stableKey", "k0"}, {"speakerLabel", nullptr}, {"startMs", 0},
                                     {"endMs", 2'700'000}, {"text", text}}}}}})
      long_sessions.push_back(program.seed_sessions({session}).at(0));
    program.sign_in();
    std::fprintf(stderr, "signed in\n");
    program.step("all-sections");
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the start's work done
    const int tab_rounds = rounds < 3 ? 1 : 3;
    if (tab_only) return transcript_tab(program, long_sessions, 3), 0;
    const Split idle = percent_while(program.pid(), [&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    std::fprintf(stderr, "idle measured\n");

    // Round r: the program first when r is even, the reference first (replaying the
    // round before) when it is odd.
    std::vector<Split> ours, ref;
    nlohmann::json trace;
    const auto bare_home = program.home() / "bare";
    for (int r = 0; r < static_cast<int>(rounds); ++r) {
      std::string note;
      const auto run_program = [&] {
        ours.push_back(program_round(program, trace, note));
        std::printf("round %d program   %6.2f %%; %s; %s\n", r + 1, ours.back()["total"], note.c_str(), load_note().c_str());
      };
      const auto run_reference = [&] {
        ref.push_back(reference_round(trace, bare_home));
        std::printf("round %d reference %6.2f %%; %zu events replayed; %s\n", r + 1, ref.back()["total"], trace.size(),
                    load_note().c_str());
      };
      if (r % 2 == 0) run_program(), run_reference();
      else run_reference(), run_program();
      std::fflush(stdout);
    }

    const Split program_median = medians(ours), reference_median = medians(ref);
    std::printf("%.0f s each, percent of one core, medians of %.0f rounds (%s)\n", seconds, rounds, load_note().c_str());
    print("idle, signed in", idle);
    print("recording, the program", program_median);
    print("recording, bare reference", reference_median);
    print_threads(program_median, reference_median);
    const double ratio = program_median.at("total") / std::max(0.01, reference_median.at("total"));
    std::printf("program / reference: %.2fx (goal at most 1.5x: %s)\n", ratio, ratio <= 1.5 ? "met" : "not met");

    // The transcript tab of each long session, opened after the recordings.
    transcript_tab(program, long_sessions, tab_rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_recording_cpu: %s\n", e.what());
    return 1;
  }
  return 0;
}
