// The real shell under Xvfb with a window manager: the fixture host for the
// bridge, storage and window behaviour, and the program itself for screenshots.
#include "private_display.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaran::testing::X11Probe;
using tessaran::testing::Window;

namespace {

// A child process whose standard output is collected line by line.
class Child {
 public:
  Child(const std::string& exe, const std::map<std::string, std::string>& env, std::vector<std::string> args = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(fds[1], 1);
      for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string buffer;
      char chunk[4096];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        buffer.append(chunk, n);
        size_t pos;
        while ((pos = buffer.find('\n')) != std::string::npos) {
          std::lock_guard lock(mutex_);
          lines_.push_back(buffer.substr(0, pos));
          buffer.erase(0, pos + 1);
          cv_.notify_all();
        }
      }
      close(fd);
    });
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  int pid() const { return pid_; }

  // The first line that starts with `prefix`, waiting at most `limit`.
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (auto& l : lines_)
        if (l.rfind(prefix, 0) == 0) return (found = l), true;
      return false;
    });
    return found;
  }
  // The JSON of "REPORT <window> <name> <json>".
  std::optional<nlohmann::json> report(const std::string& window, const std::string& name,
                                       std::chrono::seconds limit = 60s) {
    std::string prefix = "REPORT " + window + " " + name + " ";
    auto line = wait_line(prefix, limit);
    if (!line) return std::nullopt;
    return nlohmann::json::parse(line->substr(prefix.size()));
  }
  std::optional<std::string> wait_line_containing(const std::string& text, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (auto& l : lines_)
        if (l.find(text) != std::string::npos) return (found = l), true;
      return false;
    });
    return found;
  }
  bool alive() {
    if (exited_) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
      return false;
    }
    return true;
  }
  // Sends `sig` and waits for the exit status.
  std::optional<int> stop(int sig, std::chrono::seconds limit = 30s) {
    kill(pid_, sig);
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (!alive()) return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  int pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
  return tessaran::testing::eventually(condition, limit);
}

// Test executables land at the top of the build tree.
fs::path build_dir() {
  const char* b = std::getenv("TESSARAN_BUILD_DIR");
  return b ? fs::path(b) : fs::read_symlink("/proc/self/exe").parent_path();
}

class ShellE2E : public ::testing::Test {
 protected:
  // Each case has an X server and a compositing window manager of its own, so
  // that focus and key presses of cases running side by side do not mix.
  void SetUp() override {
    if (!std::getenv("DISPLAY") || std::system("command -v Xvfb xfwm4 xdotool dbus-run-session >/dev/null") != 0)
      GTEST_SKIP() << "needs the X test environment (scripts/test-env.sh)";
    home_ = fs::temp_directory_path() /
            ("tessaran-e2e-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "data");
    const int n = tessaran::testing::free_display(300 + getpid() % 600);
    std::string display = ":" + std::to_string(n);
    xvfb_ = std::make_unique<Child>("/usr/bin/Xvfb", std::map<std::string, std::string>{}, std::vector<std::string>{
                                        display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    ASSERT_TRUE(eventually([&] { return fs::exists(tessaran::testing::display_socket(n)); }));
    setenv("DISPLAY", display.c_str(), 1);
    // xfwm4 holds Alt+Space itself: the hot-key cases run under openbox without key bindings.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (name.find("Shortcut") != std::string::npos) {
      fs::path rc = home_ / "openbox-rc.xml";
      std::ofstream(rc) << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                           "<keyboard></keyboard><mouse></mouse></openbox_config>\n";
      wm_ = std::make_unique<Child>("/usr/bin/openbox", std::map<std::string, std::string>{},
                                    std::vector<std::string>{"--config-file", rc.string()});
    } else {
      wm_ = std::make_unique<Child>("/usr/bin/dbus-run-session", std::map<std::string, std::string>{},
                                    std::vector<std::string>{"--", "xfwm4", "--compositor=on"});
    }
    x_ = std::make_unique<X11Probe>();
    ASSERT_TRUE(x_->ok());
    ASSERT_TRUE(eventually([&] { return x_->wm_running(); })) << "no window manager";
  }
  void TearDown() override {
    x_.reset();
    wm_.reset();
    xvfb_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"}};
  }
  std::unique_ptr<Child> start_host() {
    return std::make_unique<Child>((build_dir() / "tessaran-shell-host").string(), env());
  }
  // A tray host, so that closing a window hides it; waits until it shows our icon.
  std::unique_ptr<Child> start_tray_host() {
    return std::make_unique<Child>("/usr/bin/trayer", std::map<std::string, std::string>{});
  }
  static bool key(const std::string& keys) { return std::system(("xdotool key " + keys).c_str()) == 0; }

  std::unique_ptr<Child> xvfb_, wm_;
  std::unique_ptr<X11Probe> x_;
  fs::path home_;
};

TEST_F(ShellE2E, BothWindowsLoadTheAppOriginAndTheBridgeAnswers) {
  auto host = start_host();
  for (const char* label : {"main", "overlay"}) {
    SCOPED_TRACE(label);
    auto r = host->report(label, "checks");
    ASSERT_TRUE(r) << "no report; output:\n" << ::testing::PrintToString(host->lines());
    EXPECT_EQ((*r)["label"], label);
    EXPECT_EQ((*r)["origin"], "tessaran://app");
    EXPECT_EQ((*r)["secure"], true);
    EXPECT_EQ((*r)["href"], std::string(label) == "main" ? "tessaran://app/index.html"
                                                         : "tessaran://app/index.html?view=overlay#overlay");
    EXPECT_EQ((*r)["overlayFlag"], std::string(label) == "overlay");
    // The content security policy keeps inline script out; files of the origin load.
    EXPECT_EQ((*r)["inlineRan"], false);
    EXPECT_EQ((*r)["imageLoaded"], true);
    EXPECT_EQ((*r)["styled"], "16px");

    EXPECT_EQ((*r)["echo"], nlohmann::json({{"a", 1}, {"s", "テキスト"}}));
    EXPECT_EQ((*r)["fail"], "deliberate failure: 失敗");
    EXPECT_EQ((*r)["unknown"], "Command no_such_command not found");
    EXPECT_EQ((*r)["acl"], "Command window.close not allowed by ACL");
    EXPECT_EQ((*r)["opUnknown"], "Command window.nothing not found");
    EXPECT_EQ((*r)["version"], "1.3.5");
    EXPECT_EQ((*r)["openRefused"], "Not allowed to open this address");
    EXPECT_EQ((*r)["bigLength"], 10'000'000);
    EXPECT_EQ((*r)["upLength"], 5 * 1024 * 1024);
  }
  // An event emitted by the main page reaches both windows, the sender included.
  for (const char* label : {"main", "overlay"}) {
    auto hello = host->report(label, "hello");
    ASSERT_TRUE(hello) << label;
    EXPECT_EQ(*hello, nlohmann::json({{"from", "main"}}));
  }
  EXPECT_FALSE(host->wait_line("REPORT main error", 0s));

  // Every request of either page went to the app's own scheme.
  std::map<std::string, int> requests;
  for (auto& line : host->lines()) {
    for (std::string label : {"main", "overlay"}) {
      std::string marker = "[shell] " + label + " requests ";
      if (auto pos = line.find(marker); pos != std::string::npos) {
        std::string uri = line.substr(pos + marker.size());
        EXPECT_EQ(uri.rfind("tessaran://app/", 0), 0u) << uri;
        ++requests[label + " " + uri.substr(0, uri.find_first_of("?#"))];
      }
    }
  }
  for (std::string label : {"main", "overlay"})
    for (const char* file : {"index.html", "app.js", "style.css", "dot.png"})
      EXPECT_GT(requests[label + " tessaran://app/" + file], 0) << label << " " << file;
  // SIGTERM ends the program through the exit events.
  EXPECT_EQ(host->stop(SIGTERM), 0);
  EXPECT_TRUE(host->wait_line("RUN_EVENT ExitRequested", 5s));
  EXPECT_TRUE(host->wait_line("RUN_EVENT Exit", 5s));
}

TEST_F(ShellE2E, LocalStorageSurvivesARestartAndIsSharedByTheWindows) {
  {
    auto first = start_host();
    auto main = first->report("main", "checks");
    auto overlay = first->report("overlay", "checks");
    ASSERT_TRUE(main && overlay);
    EXPECT_TRUE((*main)["stored"].is_null());
    ASSERT_TRUE(first->report("overlay", "hello"));
    EXPECT_EQ(first->stop(SIGTERM), 0);
  }
  auto second = start_host();
  for (const char* label : {"main", "overlay"}) {
    auto r = second->report(label, "checks");
    ASSERT_TRUE(r) << label;
    EXPECT_EQ((*r)["stored"], "kept") << label;
  }
  EXPECT_EQ(second->stop(SIGINT), 0);
}

TEST_F(ShellE2E, OverlayFloatsWithoutTakingFocusAndClosingOnlyHides) {
  auto tray = start_tray_host();
  auto host = start_host();
  ASSERT_TRUE(host->report("main", "checks"));
  ASSERT_TRUE(host->wait_line_containing("[tray] Tray icon shown by the tray host"));
  ASSERT_TRUE(host->report("overlay", "checks"));
  auto main = x_->find(host->pid(), "Tessaran Desktop");
  auto overlay = x_->find(host->pid(), "Tessaran Overlay");
  ASSERT_TRUE(main && overlay);

  auto state = x_->atoms(*overlay, "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end()) << ::testing::PrintToString(state);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_PAGER"), state.end());
  EXPECT_EQ(x_->atoms(*overlay, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"});
  EXPECT_FALSE(x_->accepts_focus(*overlay));
  EXPECT_TRUE(x_->accepts_focus(*main));

  // Pictures of the fixture page in both windows (the overlay is translucent red).
  fs::path shots = build_dir() / "screenshots";
  fs::create_directories(shots);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(std::system(("import -window root " + (shots / "fixture-desktop.png").string()).c_str()), 0);

  // A click on the overlay leaves the focus where it was.
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *main; })) << "main never became active";
  auto g = x_->geometry(*overlay);
  std::string click = "xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + 40) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(x_->active_window(), *main);

  // Closing either window hides it; the process runs on.
  x_->request_close(*overlay);
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*overlay); }));
  x_->request_close(*main);
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*main); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(host->alive());
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ShellE2E, ShortcutsAndMenuAcceleratorsReachThePage) {
  auto tray = start_tray_host();
  auto host = start_host();
  ASSERT_TRUE(host->report("main", "checks"));
  ASSERT_TRUE(host->report("overlay", "checks"));
  ASSERT_TRUE(host->wait_line_containing("[shortcuts] Global shortcuts registered"));
  ASSERT_TRUE(host->wait_line_containing("[tray] Tray icon shown by the tray host"));
  auto main = x_->find(host->pid(), "Tessaran Desktop");
  auto overlay = x_->find(host->pid(), "Tessaran Overlay");
  ASSERT_TRUE(main && overlay);
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *main; }));

  ASSERT_TRUE(key("alt+r"));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"toggle_recording\"", 10s));
  EXPECT_TRUE(host->wait_line("REPORT overlay global-shortcut \"toggle-recording\"", 10s));
  ASSERT_TRUE(key("ctrl+shift+n"));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"new_translation\"", 10s));
  ASSERT_TRUE(key("ctrl+q"));
  EXPECT_TRUE(host->wait_line("REPORT overlay overlay-set-mode \"hidden\"", 10s));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"app_quit\"", 10s));
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*main) && !x_->viewable(*overlay); }));
  EXPECT_TRUE(host->alive());
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ShellE2E, TrayMenuChoicesReachThePage) {
  auto tray = start_tray_host();
  auto host = start_host();
  ASSERT_TRUE(host->report("main", "checks"));
  auto shown = host->wait_line_containing("[tray] Tray icon shown by the tray host at ");
  ASSERT_TRUE(shown);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(shown->substr(shown->find(" at ") + 4).c_str(), "%d,%d %dx%d", &x, &y, &w, &h), 4) << *shown;
  // A left click opens the menu; the first item is "録音開始".
  std::string click = "xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(key("Down Return"));
  // The tray's own effect first, then the forwarded id.
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"toggle_recording\"", 10s));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"tray_record\"", 10s));
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ShellE2E, KeyHeldByAnotherProgramLeavesNoShortcut) {
  ASSERT_TRUE(x_->grab_key("t", X11Probe::kAlt));
  auto host = start_host();
  ASSERT_TRUE(host->report("main", "checks"));
  EXPECT_TRUE(host->wait_line_containing("[shortcuts] Failed to register global shortcuts: Alt+T is already taken by another program"));
  ASSERT_TRUE(key("alt+r"));
  // Alt+R was grabbed before Alt+T failed and is released again: the page hears nothing.
  EXPECT_FALSE(host->wait_line("REPORT main global-shortcut", 2s));
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ShellE2E, WithoutATrayHostClosingMainEndsTheProgram) {
  auto host = start_host();
  ASSERT_TRUE(host->report("main", "checks"));
  auto main = x_->find(host->pid(), "Tessaran Desktop");
  ASSERT_TRUE(main);
  x_->request_close(*main);
  EXPECT_TRUE(host->wait_line("RUN_EVENT Exit", 20s));
  EXPECT_TRUE(eventually([&] { return !host->alive(); }));
}

// The program itself with the embedded interface: both windows appear and load
// their pages; the screenshots stay in the build tree for a person to look at.
TEST_F(ShellE2E, ProgramShowsBothWindowsWithTheEmbeddedPage) {
  fs::path shots = build_dir() / "screenshots";
  fs::create_directories(shots);
  Child app((build_dir() / "tessaran-desktop").string(), env());
  fs::path log = home_ / "config" / "TessaranDesktop" / "tessaran.log";
  auto loaded = [&](const std::string& label) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find("[shell] " + label + " loaded tessaran://app/") != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] { return loaded("main") && loaded("overlay"); }, 120s))
      << "pages did not load; log:\n" << [&] {
           std::ifstream in(log);
           std::stringstream s;
           s << in.rdbuf();
           return s.str();
         }();
  auto main = x_->find(app.pid(), "Tessaran Desktop");
  auto overlay = x_->find(app.pid(), "Tessaran Overlay");
  ASSERT_TRUE(main && overlay);
  EXPECT_TRUE(x_->viewable(*main));
  // Let the pages paint before the pictures are taken.
  std::this_thread::sleep_for(3s);
  auto shoot = [&](Window w, const std::string& name) {
    std::string cmd = "import -window " + std::to_string(w) + " " + (shots / name).string();
    return std::system(cmd.c_str()) == 0;
  };
  EXPECT_TRUE(shoot(*main, "main.png"));
  if (x_->viewable(*overlay)) {
    EXPECT_TRUE(shoot(*overlay, "overlay.png"));
  }
  EXPECT_EQ(std::system(("import -window root " + (shots / "desktop.png").string()).c_str()), 0);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

}  // namespace
