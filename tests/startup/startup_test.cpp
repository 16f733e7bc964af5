// The real program, started twice in a throw-away home folder.
#include "fakes/eventually.h"
#include "fakes/home_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

extern char** environ;

namespace tessaran {
namespace {

class Startup : public testing::TempHome {
 protected:
  std::filesystem::path exe() const { return std::filesystem::path(std::getenv("TESSARAN_BUILD_DIR")) / "tessaran-desktop"; }
  std::filesystem::path app_dir() const { return root / ".config/TessaranDesktop"; }

  size_t count_in_log(const std::string& needle) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(app_dir() / "tessaran.log", ec)) return 0;
    std::string log = read(app_dir() / "tessaran.log");
    size_t n = 0;
    for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  }

  // Starts the program, waits until `ready` holds (by default: the log holds one
  // more start record than before) or the program ends, then ends it with SIGTERM
  // if it is still running. Returns the standard error text.
  std::string start_once(std::function<bool()> ready = nullptr) {
    const std::string started = "building the shell application";
    size_t before = count_in_log(started);
    if (!ready) ready = [&] { return count_in_log(started) > before; };
    auto err_file = root / "stderr.txt";
    std::string exe_path = exe().string();
    char* argv[] = {exe_path.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, exe_path.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    bool ended = false;
    testing::eventually([&] { return (ended = waitpid(pid, &status, WNOHANG) == pid) || ready(); },
                        std::chrono::seconds(20), std::chrono::milliseconds(50));
    if (!ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
    }
    return read(err_file);
  }
};

TEST_F(Startup, TwoStartsLeaveOneMarkerLineAndTwoStartLines) {
  mkdir(".config");
  start_once();
  std::string log_after_first = read(app_dir() / "tessaran.log");
  start_once();
  std::string marker = read(app_dir() / "startup_marker.txt");
  EXPECT_EQ(marker.rfind("exe loaded at: SystemTime { intervals: ", 0), 0u) << marker;
  EXPECT_EQ(std::count(marker.begin(), marker.end(), '\n'), 1);
  // The count is 100-ns intervals since 1601: a year in 2020-2200 is far beyond 1.3e17.
  auto digits = marker.substr(marker.find("intervals: ") + 11);
  EXPECT_GT(std::stoull(digits), 132'000'000'000'000'000ull);

  std::string log = read(app_dir() / "tessaran.log");
  std::string start_line = "INFO  tessaran_desktop_lib] === Tessaran Desktop starting (log: " +
                           (app_dir() / "tessaran.log").string() + ") ===";
  size_t first = log.find(start_line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(start_line, first + 1), std::string::npos) << log;
  EXPECT_EQ(log.rfind(log_after_first, 0), 0u);  // appended, not rewritten

  struct stat st{};
  ASSERT_EQ(stat((app_dir() / "tessaran.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(app_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Startup, UnopenableLogFileSendsRecordsToStandardError) {
  mkdir(".config/TessaranDesktop/tessaran.log");  // a folder where the file should be
  std::string err = start_once([&] { return std::filesystem::exists(app_dir() / "startup_marker.txt"); });
  EXPECT_EQ(err.find("=== Tessaran Desktop starting"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "startup_marker.txt"));
}

}  // namespace
}  // namespace tessaran
