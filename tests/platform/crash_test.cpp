/*
 * Checks how a panic becomes text and where that text ends up. The first two tests call the report
 * builder and the backtrace capture directly. The last installs the hook, panics inside a command
 * on a worker, and compares the log, the desktop copy and the captured dialog. Environment
 * variables and the panic reporter are shared by the whole process, so the tests set and clear
 * them in a fixed order.
 */
#include "commands/registry.h"
#include "fakes/command_harness.h"
#include "platform/crash.h"
#include "fakes/home_fixture.h"
#include "support/runtime.h"

#include <future>

namespace tessaran {
namespace {

PanicInfo at(const char* file, unsigned line, unsigned col, std::optional<std::string> msg) {
  return PanicInfo{PanicLocation{file, line, col}, std::move(msg)};
}

TEST(CrashReport, TextWithAndWithoutMessage) {
  // A message puts a colon after the column and follows on its own line; without one, as in the
  // next case, the heading ends at the column.
  EXPECT_EQ(crash::build_report(at("src/audio/capture.cpp", 12, 7, "index out of range"), "<disabled>"),
            "[PANIC] panicked at src/audio/capture.cpp:12:7:\nindex out of range\n"
            "Location: Location { file: \"src/audio/capture.cpp\", line: 12, col: 7 }\nBacktrace: <disabled>");
  // The heading shows the path raw, while the Location line escapes it: a\b"c.cpp becomes
  // a\\b\"c.cpp inside the quotes.
  EXPECT_EQ(crash::build_report(at("a\\b\"c.cpp", 1, 2, std::nullopt), "<disabled>"),
            "[PANIC] panicked at a\\b\"c.cpp:1:2\nLocation: Location { file: \"a\\\\b\\\"c.cpp\", line: 1, col: 2 }\n"
            "Backtrace: <disabled>");
  EXPECT_EQ(crash::description(PanicInfo{std::nullopt, std::string("what")}), "panicked at <unknown>:\nwhat");
}

TEST(CrashReport, BacktraceFollowsTheVariables) {
  unsetenv("TESSARAN_LIB_BACKTRACE");
  unsetenv("TESSARAN_BACKTRACE");
  EXPECT_EQ(crash::capture_backtrace(), "<disabled>");
  setenv("TESSARAN_BACKTRACE", "1", 1);
  EXPECT_EQ(crash::capture_backtrace().front(), '[');
  setenv("TESSARAN_LIB_BACKTRACE", "0", 1);  // the library variable is asked first
  EXPECT_EQ(crash::capture_backtrace(), "<disabled>");
  // Both variables must be gone before the hook test, whose log is expected to say <disabled>.
  unsetenv("TESSARAN_LIB_BACKTRACE");
  unsetenv("TESSARAN_BACKTRACE");
}

using CrashHook = testing::TempHome;

// A panic in a command body on a worker: report on every output, the call is
// rejected, and the process goes on.
TEST_F(CrashHook, PanicInACommandIsReportedAndTheCallRejected) {
  auto log_path = mkdir(".config/TessaranDesktop") / "tessaran.log";
  auto desktop = mkdir("Desktop");
  auto dialog_file = root / "dialog.txt";
  setenv("TESSARAN_DIALOG_CAPTURE", dialog_file.c_str(), 1);
  crash::install(log_path);

  CommandTable table;
  unsigned line = 0;
  table.add("crashy", [&](CommandContext&) -> Reply {
    // The panic must stay directly below this assignment, since __LINE__ + 1 is compared with the
    // line in the report.
    line = __LINE__ + 1;
    TESSARAN_PANIC("the impossible happened");
  });
  auto state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto r = testing::call_command(table, "crashy", "{}", state, std::make_shared<testing::FakeApp>(),
                                 std::chrono::seconds(10));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Internal error in command crashy");

  std::string where = std::string(__FILE__) + ":" + std::to_string(line) + ":";
  std::string log = read(log_path);
  // rfind with position 0 is a starts-with test; the column is left out of the expected text.
  EXPECT_EQ(log.rfind("[PANIC] panicked at " + where, 0), 0u) << log;
  EXPECT_NE(log.find(":\nthe impossible happened\nLocation: Location { file: "), std::string::npos);
  EXPECT_NE(log.find("\nBacktrace: <disabled>\n"), std::string::npos);
  EXPECT_EQ(read(desktop / "tessaran-crash.log"), log);
  std::string box = read(dialog_file);
  EXPECT_EQ(box.rfind("Tessaran crashed:\npanicked at " + where, 0), 0u) << box;
  EXPECT_NE(box.find(":\nthe impossible happened\n\nSee tessaran-crash.log on Desktop\n"), std::string::npos);

  // A panic escaping a plain runtime task is reported too, and the runtime lives on.
  std::promise<void> done;
  // A plain exception carries no source position, so its report says <unknown>.
  rt::spawn([] { throw std::runtime_error("task failure"); });
  rt::spawn([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The second task finishing does not prove that the first one's report is written, so the log is
  // polled for up to 100 x 20 ms, about two seconds.
  for (int i = 0; i < 100 && read(log_path).find("task failure") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(read(log_path).find("[PANIC] panicked at <unknown>:\ntask failure"), std::string::npos);
  set_panic_reporter(nullptr);
}

}  // namespace
}  // namespace tessaran
