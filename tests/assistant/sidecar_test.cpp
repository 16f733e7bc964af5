/*
 * Checks how the local language-model server is started, reused, stopped and reported on, using a
 * fake server steered by FAKE_LLAMA_* environment variables. A fixture test sets those variables
 * first, because the child inherits them when it is spawned, then issues a command and compares
 * its reply, the captured log records and the child process still held. Reply texts embed the tail
 * of the server's output, which passes through a bounded ring of lines. The two tests at the end
 * need no server: one pushes lines straight into such a ring, the other feeds it through a pipe.
 */
#include "sidecar_fixture.h"

#include "assistant/model_files.h"
#include "support/log.h"

#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <thread>

using namespace tessaran;
using namespace tessaran::testing;

namespace {

// A file that can't be opened yields an empty string, not an error. process_gone depends on this
// when a process vanishes between its two checks.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both bounds are inclusive, and line feeds stand only between lines, as in the text the log ring
// returns: fake_lines(161, 200) is 40 lines with 39 line feeds.
std::string fake_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? "\n" : "") + fmt::format("[stderr] fake log line {}", i);
  return out;
}

// Gone, or a zombie that nobody reaps yet.
bool process_gone(process::ProcessId id) {
  const auto pid = static_cast<pid_t>(id);
  return eventually([&] {
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists,
    // so the call succeeds for it and the state letter has to be read below.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
    // The program name in this file is wrapped in parentheses and may itself contain spaces or a
    // parenthesis, so only the last one marks its end. The state letter follows after one space,
    // hence the offset of 2.
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
  });
}

size_t line_count(const assistant::Sidecar& sidecar) {
  auto text = sidecar.logs().recent(1000);
  // Lines are separated, not terminated, so n lines hold n - 1 line feeds. Empty text needs its
  // own case, or it would count as one line.
  return text.empty() ? 0 : std::count(text.begin(), text.end(), '\n') + 1;
}

// PORT is a placeholder that running_json replaces; the 4 there is its length.
const char* kRunning = R"({"running":true,"port":PORT,"modelLoaded":true})";

std::string running_json(uint16_t port) {
  std::string s = kRunning;
  s.replace(s.find("PORT"), 4, std::to_string(port));
  return s;
}

}  // namespace

using Sidecar = SidecarWorld;

TEST_F(Sidecar, ForeignServerIsUsedWithoutStartingAndLeftRunning) {
  start_foreign_server();
  fs::remove(program_);  // a start would fail: nothing to start
  auto r = call("ensure_gemma_sidecar");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, running_json(port_));
  EXPECT_FALSE(holds_child());
  // Capturing starts only after the ensure call, so the check for no records covers the stop
  // alone. With no child held, stop must succeed, log nothing and leave the other server
  // answering.
  log::testing::Capture logs;
  auto stop = call("stop_gemma_sidecar");
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.body, "null");
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(assistant::check_sidecar_health());
  EXPECT_EQ(call("gemma_sidecar_status").body, running_json(port_));
}

TEST_F(Sidecar, StartsWithProjectorAndPlainHelp) {
  put_model();
  std::ofstream(models_ / "mmproj-F16.gguf") << "p";
  // Plain help text makes the feature probe answer false, so the expected arguments lack the
  // --jinja seen in the other tests.
  setenv("FAKE_LLAMA_HELP", "plain", 1);
  setenv("FAKE_LLAMA_ARGV_FILE", (root_ / "argv.txt").c_str(), 1);
  log::testing::Capture logs;
  auto r = call("ensure_gemma_sidecar");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, running_json(port_));
  std::string argv = read_text(root_ / "argv.txt");
  std::string expected = base_argv() + " --mmproj " + (models_ / "mmproj-F16.gguf").string();
  // The recorded file has one argument per line, while base_argv joins them with spaces. This
  // conversion holds only while no path contains a space.
  for (auto& c : expected)
    if (c == ' ') c = '\n';
  EXPECT_EQ(argv, expected + "\n");
  EXPECT_TRUE(logs.contains("llama-server feature probe: --jinja supported = false", assistant::kSidecarTarget));
  EXPECT_TRUE(logs.contains("Vision model found: " + (models_ / "mmproj-F16.gguf").string()));
  EXPECT_TRUE(logs.contains("llama-server ready after ~2s"));
  EXPECT_TRUE(logs.contains("llama-server argv: [\"" + program_.string() + "\", \"--model\""));
}

TEST_F(Sidecar, ProgramOrModelMissing) {
  auto r = call("ensure_gemma_sidecar");  // no model yet
  EXPECT_FALSE(r.ok);
  // The expected text is fetched from the search itself, so the command has to pass that error on
  // unchanged.
  EXPECT_EQ(r.body, assistant::find_gguf_model().error());
  // Now program and model are both missing, so the message that comes back reveals which is looked
  // up first.
  fs::remove(program_);
  r = call("ensure_gemma_sidecar");  // the program is looked for first
  EXPECT_EQ(r.body, "llama-server not found. Install llama.cpp and put llama-server on PATH");
  EXPECT_FALSE(holds_child());
}

TEST_F(Sidecar, SizeCheckAtTheMillionByteMark) {
  fs::path dir = root_ / "exe";
  fs::create_directories(dir / "binaries");
  auto sized = [](const fs::path& p, size_t n) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(n, 'x');
  };
  assistant::ServerSearchPlaces places{dir, {}, false};
  // One byte under the limit in both places, so the search must refuse each and say so.
  sized(dir / "binaries" / "llama-server", 999'999);
  sized(dir / "llama-server", 999'999);
  {
    log::testing::Capture logs;
    EXPECT_EQ(assistant::find_server_program(places), std::nullopt);
    for (auto p : {dir / "binaries" / "llama-server", dir / "llama-server"})
      EXPECT_TRUE(logs.contains("Ignoring suspicious llama-server at " + p.string() + " (too small — likely stub)"));
  }
  // Exactly 1,000,000 bytes is enough. The copy in binaries is still one byte short, so the search
  // has to go on past a refused file rather than give up.
  sized(dir / "llama-server", 1'000'000);
  EXPECT_EQ(assistant::find_server_program(places), dir / "llama-server");
  EXPECT_FALSE(assistant::is_plausible_server_binary(dir / "binaries"));  // a folder
  // PATH: the fake is large enough; a small one there is refused with a warning.
  EXPECT_TRUE(assistant::is_plausible_server_binary(fake_server_program()));
  // Removing the old entry first makes the small file a new one; opening the existing path for
  // writing would follow a link, if it is one, and truncate its target.
  fs::remove(program_);
  sized(program_, 10);
  // A file made by a stream has no execute bit, and without it a PATH lookup would pass over the
  // file before its size mattered.
  fs::permissions(program_, fs::perms::owner_all);
  log::testing::Capture logs;
  EXPECT_EQ(assistant::find_server_program(assistant::ServerSearchPlaces{std::nullopt, {}, true}), std::nullopt);
  EXPECT_TRUE(logs.contains("`which llama-server` returned " + program_.string() + " but size check failed"));
}

TEST_F(Sidecar, EarlyExitWithoutOutput) {
  put_model();
  setenv("FAKE_LLAMA_EXIT", "3", 1);
  auto r = call("ensure_gemma_sidecar");
  EXPECT_FALSE(r.ok);
  // With nothing captured, the reply carries the hint about argument parsing and ends with the
  // arguments. Once there are lines, the hint gives way to a list of recent logs.
  EXPECT_EQ(r.body, "llama-server exited before ready: exit code: 3\n(No stderr captured — usually means argv parse "
                    "failure.)\nargv: " + base_argv() + " --jinja");
  EXPECT_FALSE(holds_child());
}

TEST_F(Sidecar, EarlyExitKeepsTheLastFortyLines) {
  put_model();
  setenv("FAKE_LLAMA_EXIT", "1", 1);
  setenv("FAKE_LLAMA_LINES", "200", 1);
  auto r = call("ensure_gemma_sidecar");
  // The reply quotes 40 lines, 200 - 40 + 1 = 161 being the first, while the ring keeps more: 200
  // - 120 + 1 = 81.
  EXPECT_EQ(r.body, "llama-server exited before ready: exit code: 1\nargv: " + base_argv() +
                        " --jinja\nRecent logs:\n" + fake_lines(161, 200));
  EXPECT_EQ(sidecar().logs().recent(1000), fake_lines(81, 200));  // the ring holds 120
}

// A server that dies with its reason on a last line without a line feed, and one
// whose reason holds a byte that is not UTF-8: the start error shows the lines and
// does not blame the arguments.
TEST_F(Sidecar, EarlyExitKeepsTheLastLineOfAnyBytes) {
  put_model();
  setenv("FAKE_LLAMA_EXIT", "2", 1);
  setenv("FAKE_LLAMA_LINES", "1", 1);
  // tail is what the fake writes last, and shown is how the reply must quote it. The byte FF can't
  // occur in UTF-8, so it turns into U+FFFD, written here as EF BF BD.
  struct Case {
    const char* tail;
    const char* shown;
  } cases[] = {
      {"error: invalid argument: --jinja", "error: invalid argument: --jinja"},
      {"model path \xFF: failed to load", "model path \xEF\xBF\xBD: failed to load"},
  };
  // Both rounds use the same sidecar, yet each reply lists only its own two lines, so a start must
  // not carry over output from the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    setenv("FAKE_LLAMA_TAIL", c.tail, 1);
    auto r = call("ensure_gemma_sidecar");
    EXPECT_EQ(r.body, "llama-server exited before ready: exit code: 2\nargv: " + base_argv() +
                          " --jinja\nRecent logs:\n[stderr] fake log line 1\n[stderr] " + c.shown);
  }
}

TEST_F(Sidecar, NeverReadyKeepsTheChildAndTheLastTwentyFourLines) {
  // A server that never answers: each wait lasts until its start-up lines are read.
  size_t lines = 30;
  auto timing = settled_timing();
  // The wait ignores the readiness check it is given and returns once enough output has been read.
  // This fixes the quoted log text without depending on timing. The variable lines is captured by
  // reference so that it can be changed between the two starts.
  timing.ready_wait = [&](const std::function<bool()>&) {
    eventually([&] { return line_count(sidecar()) >= lines; });
  };
  use_timing(timing);
  put_model();
  setenv("FAKE_LLAMA_READY_MS", "never", 1);
  setenv("FAKE_LLAMA_LINES", "30", 1);
  auto r = call("ensure_gemma_sidecar");
  // The reply for a silent server quotes 24 lines: 30 - 24 + 1 = 7 is the first.
  EXPECT_EQ(r.body, "llama-server started but not responding after 6s\nRecent logs:\n" + fake_lines(7, 30));
  ASSERT_TRUE(holds_child());
  // The id is copied now because the next start replaces the held child.
  auto stalled = *sidecar().child_pid();
  // The next start ends the stalled child first.
  log::testing::Capture logs;
  unsetenv("FAKE_LLAMA_LINES");
  // The second server prints nothing, so the target must drop to zero, or each wait would run to
  // its time limit.
  lines = 0;
  r = call("ensure_gemma_sidecar");
  EXPECT_TRUE(logs.contains("Killing unresponsive llama-server before restart"));
  // No log section follows, so the thirty lines of the first child are gone from the ring.
  EXPECT_EQ(r.body, "llama-server started but not responding after 6s");
  EXPECT_TRUE(process_gone(stalled));
}

TEST_F(Sidecar, TwoConcurrentStartsStartOneChild) {
  put_model();
  const fs::path ready = root_ / "ready";
  // The server stays unready until this file appears, which keeps the first start in progress for
  // as long as the test wants.
  setenv("FAKE_LLAMA_READY_FILE", ready.c_str(), 1);
  log::testing::Capture logs;
  auto first = std::async(std::launch::async, [&] { return call("ensure_gemma_sidecar"); });
  // Waiting for the child makes sure the first start is under way before the second is launched.
  ASSERT_TRUE(eventually([&] { return holds_child(); }));
  auto second = std::async(std::launch::async, [&] { return call("ensure_gemma_sidecar"); });
  // Status has to answer during a start without waiting for it to finish, or the test would hang
  // here: the ready file is written only afterwards.
  auto during = call("gemma_sidecar_status");
  EXPECT_EQ(during.body, R"({"running":false,"port":)" + std::to_string(port_) + R"(,"modelLoaded":false})");
  std::ofstream(ready) << "ready";
  auto a = first.get(), b = second.get();
  EXPECT_TRUE(a.ok) << a.body;
  EXPECT_TRUE(b.ok) << b.body;
  // Whether the second call arrives before or after the server is ready, it must join or reuse the
  // first start, so a single record is expected.
  EXPECT_EQ(logs.find("Starting llama-server").size(), 1u);
  EXPECT_TRUE(logs.contains("llama-server feature probe: --jinja supported = true"));
}

TEST_F(Sidecar, StopDuringStartFailsTheStart) {
  put_model();
  setenv("FAKE_LLAMA_READY_MS", "never", 1);
  auto start = std::async(std::launch::async, [&] { return call("ensure_gemma_sidecar"); });
  // Stopping earlier could come before there is a child, and the start would then go on
  // undisturbed.
  ASSERT_TRUE(eventually([&] { return holds_child(); }));
  log::testing::Capture logs;
  EXPECT_EQ(call("stop_gemma_sidecar").body, "null");
  EXPECT_TRUE(logs.contains("llama-server stopped", assistant::kSidecarTarget));
  auto r = start.get();
  // Stop has taken the process handle away from the waiting start, which therefore has no exit
  // status to report and says so.
  EXPECT_EQ(r.body, "llama-server exited before ready: unknown (process handle missing)\n(No stderr captured — "
                    "usually means argv parse failure.)\nargv: " + base_argv() + " --jinja");
}

TEST_F(Sidecar, ShutdownHookEndsTheChildOnce) {
  put_model();
  ASSERT_TRUE(call("ensure_gemma_sidecar").ok);
  auto pid = *sidecar().child_pid();
  log::testing::Capture logs;
  sidecar().shutdown();
  sidecar().shutdown();
  // The second shutdown finds no child, so it must neither fail nor log again.
  EXPECT_EQ(logs.find("llama-server stopped (shutdown hook)", assistant::kSidecarTarget).size(), 1u);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(assistant::check_sidecar_health());
}

// A program that starts the server and ends without any shutdown.
TEST_F(Sidecar, ProgramExitEndsTheChild) {
  put_model();
  fs::path pid_file = root_ / "child.pid";
  process::SpawnOptions o;
  o.argv = {(fs::path(std::getenv("TESSARAN_BUILD_DIR")) / "sidecar-start-helper").string(), std::to_string(port_),
            pid_file.string()};
  auto helper = process::Child::spawn(o);
  ASSERT_TRUE(helper) << helper.error();
  auto status = helper->wait();
  ASSERT_TRUE(status);
  // Status 0 means the server had answered, so a child that is absent below did run and ended
  // because its parent did.
  ASSERT_EQ(process::Child::describe_status(*status), "exit code: 0");
  pid_t child = std::stoi(read_text(pid_file));
  // The orphan may linger as a zombie if its new parent doesn't reap it; process_gone counts that
  // as ended.
  EXPECT_TRUE(process_gone(child));
}

TEST_F(Sidecar, HelpProbeHasATimeLimit) {
  setenv("FAKE_LLAMA_HELP", "hang", 1);
  log::testing::Capture logs;
  // The fake hangs on --help, so only the time limit can end the probe. Running out of time counts
  // as no support, as does the missing program below.
  EXPECT_FALSE(assistant::probe_jinja_support(program_, std::chrono::milliseconds(200)));
  EXPECT_TRUE(logs.contains("llama-server --help probe failed: no answer within 10s"));
  EXPECT_FALSE(assistant::probe_jinja_support(root_ / "missing"));
}

TEST(SidecarLogRing, KeepsThe120LatestLinesCutTo300Characters) {
  assistant::LogRing ring;
  EXPECT_EQ(ring.recent(40), "");
  // 130 lines into a ring of 120 push out the first ten, so 11 becomes the oldest.
  for (int i = 1; i <= 130; ++i) ring.push(fmt::format("[stdout] {}", i));
  auto all = ring.recent(500);
  EXPECT_EQ(all.substr(0, all.find('\n')), "[stdout] 11");
  EXPECT_EQ(ring.recent(2), "[stdout] 129\n[stdout] 130");
  ring.clear();
  std::string long_line = "[stderr] ";
  for (int i = 0; i < 400; ++i) long_line += "あ";
  ring.push(long_line);
  std::string expected = "[stderr] ";
  // The limit of 300 counts characters and includes the 9 of the prefix, leaving 291. Counted in
  // bytes, three for each of these characters, the cut would come far earlier.
  for (int i = 0; i < 291; ++i) expected += "あ";
  EXPECT_EQ(ring.recent(1), expected);
}

// Bytes that are not UTF-8 show as U+FFFD; the lines after them are read as any.
TEST(SidecarLogReader, SplitsLinesAndReadsOnPastBytesThatAreNotUtf8) {
  const std::string long_text(1'000'000, 'x');
  const std::string kept_of_long = "[stderr] " + long_text.substr(0, 291);
  // Each case lists the pieces written and the ring's content afterwards. Literals such as "\x82"
  // "b" are split because a hex escape would otherwise take the b as another digit.
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // apart, so that the reader sees the pieces
    std::string stored;
  } cases[] = {
      {"lines, a CR before LF, an empty line, a line that is not UTF-8 and the next",
       {"one\r\ntwo\n\nthree\n\xFF bad\nafter\n"},
       "[stderr] one\n[stderr] two\n[stderr] \n[stderr] three\n[stderr] \xEF\xBF\xBD bad\n[stderr] after"},
      {"a last line without a line feed", {"one\nlast words"}, "[stderr] one\n[stderr] last words"},
      {"a character split between two reads", {"a\xE3\x81", "\x82" "b\nc\n"}, "[stderr] a\xE3\x81\x82" "b\n[stderr] c"},
      {"a long line is kept to its first characters", {long_text, "\nnext\n"}, kept_of_long + "\n[stderr] next"},
      {"a long line with a bad byte past what is kept", {long_text, "\xC0\nnext\n"}, kept_of_long + "\n[stderr] next"},
      {"a long line without a line feed", {long_text}, kept_of_long},
      {"a last line that is not UTF-8", {"one\n\xE3\x81"}, "[stderr] one\n[stderr] \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    assistant::LogRing ring;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writing needs its own thread: a million bytes exceed what a pipe normally holds, so write
    // blocks until the reader drains it.
    std::thread writer([&c, fd = fds[1]] {
      for (const auto& w : c.writes) {
        for (size_t off = 0; off < w.size();) {
          // A write may accept only part of the data, so the loop goes on from the offset reached.
          const ssize_t n = ::write(fd, w.data() + off, w.size() - off);
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
        // The pause lets the reader pick up one piece before the next is written; without it, a
        // split character could arrive whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(fd);
    });
    // This returns at end of input, which comes when the writer closes its end. It must run before
    // the join, since a writer blocked on a full pipe would never finish.
    assistant::read_server_output(process::OutputPipe(fds[0]), "stderr", ring);
    writer.join();
    EXPECT_EQ(ring.recent(10), c.stored);
  }
}
