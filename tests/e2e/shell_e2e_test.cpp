// The real shell under Xvfb with a window manager: the fixture host for the
// bridge, storage and window behaviour, and the program itself for screenshots.
#include "child_process.h"
#include "private_desktop.h"
#include "screen.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tessaran::testing;
using tessaran::testing::Window;  // not the X11 type

namespace {

// The JSON of the host's "REPORT <window> <name> <json>".
std::optional<nlohmann::json> report(ChildProcess& host, const std::string& window, const std::string& name,
                                     std::chrono::seconds limit = 60s) {
  std::string prefix = "REPORT " + window + " " + name + " ";
  auto line = host.wait_line(prefix, limit);
  if (!line) return std::nullopt;
  return nlohmann::json::parse(line->substr(prefix.size()));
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
    // xfwm4 holds Alt+Space itself: the hot-key cases run under openbox without key bindings.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> wm{"/usr/bin/dbus-run-session", "--", "xfwm4", "--compositor=on"};
    if (name.find("Shortcut") != std::string::npos) {
      fs::path rc = home_ / "openbox-rc.xml";
      std::ofstream(rc) << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                           "<keyboard></keyboard><mouse></mouse></openbox_config>\n";
      wm = {"/usr/bin/openbox", "--config-file", rc.string()};
    }
    desktop_ = std::make_unique<PrivateDesktop>(std::move(wm));
    ASSERT_TRUE(desktop_->ready()) << desktop_->failure();
    x_ = &desktop_->x();
  }
  void TearDown() override {
    x_ = nullptr;
    desktop_.reset();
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
  std::unique_ptr<ChildProcess> start_host() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{(build_dir() / "tessaran-shell-host").string()}, env());
  }
  // A tray host, so that closing a window hides it.
  std::unique_ptr<ChildProcess> start_tray_host() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/trayer"});
  }
  static bool key(const std::string& keys) { return std::system(("xdotool key " + keys).c_str()) == 0; }

  std::unique_ptr<PrivateDesktop> desktop_;
  X11Probe* x_ = nullptr;
  fs::path home_;
};

TEST_F(ShellE2E, BothWindowsLoadTheAppOriginAndTheBridgeAnswers) {
  auto host = start_host();
  for (const char* label : {"main", "overlay"}) {
    SCOPED_TRACE(label);
    auto r = report(*host, label, "checks");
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
    auto hello = report(*host, label, "hello");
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

bool open_to_others(const fs::path& p) {
  std::error_code ec;
  const auto mode = fs::symlink_status(p, ec).permissions();
  return !ec && (mode & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none;
}

// What is in `dir` now, each with its inode.
std::vector<std::pair<fs::path, ino_t>> contents(const fs::path& dir) {
  std::vector<std::pair<fs::path, ino_t>> out;
  struct stat st{};
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (::lstat(e.path().c_str(), &st) == 0) out.emplace_back(e.path(), st.st_ino);
  return out;
}

// Of `entries`, those still there (not made anew since) that others than their owner may read or enter.
std::vector<std::string> open_of(const std::vector<std::pair<fs::path, ino_t>>& entries) {
  std::vector<std::string> out;
  struct stat st{};
  for (const auto& [p, ino] : entries)
    if (::lstat(p.c_str(), &st) == 0 && st.st_ino == ino && open_to_others(p)) out.push_back(p.string());
  return out;
}

// The storage is kept in clear text: its folder is the user's alone, so nothing in it can be
// reached by others, and what a run left in it is made the user's alone at the next start (the
// engine's processes may still write in it after the program has ended).
TEST_F(ShellE2E, LocalStorageSurvivesARestartAndIsSharedByTheWindows) {
  const fs::path storage = home_ / "data" / "TessaranDesktop" / "webview";
  {
    auto first = start_host();
    auto main = report(*first, "main", "checks");
    auto overlay = report(*first, "overlay", "checks");
    ASSERT_TRUE(main && overlay);
    EXPECT_TRUE((*main)["stored"].is_null());
    ASSERT_TRUE(report(*first, "overlay", "hello"));
    EXPECT_EQ(first->stop(SIGTERM), 0);
    // The engine's storage process writes what the pages stored after the program
    // has ended; ended by force at the end of this block, it could leave it unwritten.
    EXPECT_TRUE(first->group_ended(60s)) << "the web engine's processes of the first run did not end";
  }
  ASSERT_TRUE(fs::exists(storage / "data"));
  EXPECT_FALSE(open_to_others(storage));
  const auto left = contents(storage);
  auto second = start_host();
  for (const char* label : {"main", "overlay"}) {
    auto r = report(*second, label, "checks");
    ASSERT_TRUE(r) << label;
    EXPECT_EQ((*r)["stored"], "kept") << label;
  }
  EXPECT_EQ(open_of(left), std::vector<std::string>{});
  EXPECT_EQ(second->stop(SIGINT), 0);
  EXPECT_FALSE(open_to_others(storage));
}

TEST_F(ShellE2E, OverlayFloatsWithoutTakingFocusAndClosingOnlyHides) {
  auto tray = start_tray_host();
  auto host = start_host();
  ASSERT_TRUE(report(*host, "main", "checks"));
  ASSERT_TRUE(host->wait_line_containing("[tray] Tray icon shown by the tray host"));
  ASSERT_TRUE(report(*host, "overlay", "checks"));
  auto main = x_->find(host->pid(), "Tessaran Desktop");
  auto overlay = x_->find(host->pid(), "Tessaran Overlay");
  ASSERT_TRUE(main && overlay);

  // The window manager writes the state once it has managed the window.
  std::vector<std::string> state;
  const auto has = [&](const char* atom) { return std::find(state.begin(), state.end(), atom) != state.end(); };
  EXPECT_TRUE(eventually([&] {
    state = x_->atoms(*overlay, "_NET_WM_STATE");
    return has("_NET_WM_STATE_ABOVE") && has("_NET_WM_STATE_SKIP_TASKBAR") && has("_NET_WM_STATE_SKIP_PAGER");
  }, 20s)) << "above, off the taskbar and the pager: " << ::testing::PrintToString(state);
  EXPECT_EQ(x_->atoms(*overlay, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"});
  EXPECT_FALSE(x_->accepts_focus(*overlay));
  EXPECT_TRUE(x_->accepts_focus(*main));

  // Pictures of the fixture page in both windows (the overlay is translucent red).
  fs::path shots = build_dir() / "screenshots";
  fs::create_directories(shots);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(std::system(("import -window root " + (shots / "fixture-desktop.png").string()).c_str()), 0);

  // A click on the overlay leaves the focus where it was.
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *main; }, 20s)) << "main never became active";
  auto g = x_->geometry(*overlay);
  std::string click = "xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + 40) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(x_->active_window(), *main);

  // Closing either window hides it; the process runs on.
  x_->request_close(*overlay);
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*overlay); }, 20s));
  x_->request_close(*main);
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*main); }, 20s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(host->alive());
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ShellE2E, ShortcutsAndMenuAcceleratorsReachThePage) {
  auto tray = start_tray_host();
  auto host = start_host();
  ASSERT_TRUE(report(*host, "main", "checks"));
  ASSERT_TRUE(report(*host, "overlay", "checks"));
  ASSERT_TRUE(host->wait_line_containing("[shortcuts] Global shortcuts registered"));
  ASSERT_TRUE(host->wait_line_containing("[tray] Tray icon shown by the tray host"));
  auto main = x_->find(host->pid(), "Tessaran Desktop");
  auto overlay = x_->find(host->pid(), "Tessaran Overlay");
  ASSERT_TRUE(main && overlay);
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *main; }, 20s));

  ASSERT_TRUE(key("alt+r"));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"toggle_recording\"", 10s));
  EXPECT_TRUE(host->wait_line("REPORT overlay global-shortcut \"toggle-recording\"", 10s));
  ASSERT_TRUE(key("ctrl+shift+n"));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"new_translation\"", 10s));
  ASSERT_TRUE(key("ctrl+q"));
  EXPECT_TRUE(host->wait_line("REPORT overlay overlay-set-mode \"hidden\"", 10s));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"app_quit\"", 10s));
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*main) && !x_->viewable(*overlay); }, 20s));
  EXPECT_TRUE(host->alive());
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

// A key the page takes never reaches the menu's accelerator; one it leaves does, once.
TEST_F(ShellE2E, ThePageSeesAKeyBeforeTheMenusAccelerator) {
  auto environment = env();
  environment["TESSARAN_HOST_SCENARIO"] = "keys";
  auto host = std::make_unique<ChildProcess>(std::vector<std::string>{(build_dir() / "tessaran-shell-host").string()},
                                             environment);
  ASSERT_TRUE(report(*host, "main", "keys")) << ::testing::PrintToString(host->lines());
  auto main = x_->find(host->pid(), "Tessaran Desktop");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *main; }, 20s));
  auto count = [&](const std::string& prefix) {
    auto all = host->lines();
    return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };

  ASSERT_TRUE(key("ctrl+s"));
  EXPECT_TRUE(host->wait_line("REPORT main ctrl-s {\"presses\":1,\"taken\":true}", 10s));
  EXPECT_FALSE(host->wait_line("REPORT main menu-event \"toggle_sidebar\"", 2s));

  ASSERT_TRUE(key("ctrl+s"));
  EXPECT_TRUE(host->wait_line("REPORT main ctrl-s {\"presses\":2,\"taken\":false}", 10s));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"toggle_sidebar\"", 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count("REPORT main ctrl-s "), 2);
  EXPECT_EQ(count("REPORT main menu-event \"toggle_sidebar\""), 1);
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ShellE2E, TrayMenuChoicesReachThePage) {
  auto tray = start_tray_host();
  auto host = start_host();
  ASSERT_TRUE(report(*host, "main", "checks"));
  auto shown = host->wait_line_containing("[tray] Tray icon shown by the tray host at ");
  ASSERT_TRUE(shown);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(shown->substr(shown->find(" at ") + 4).c_str(), "%d,%d %dx%d", &x, &y, &w, &h), 4) << *shown;
  // A left click opens the menu beside the icon; the first item is "録音開始".
  const X11Probe::Rect beside{x - 400, y - 400, w + 800, h + 800};
  const std::vector<unsigned> before = Shot::grab(*x_, beside).rgb;
  std::string click = "xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  ASSERT_TRUE(eventually([&] {
    const std::vector<unsigned> now = Shot::grab(*x_, beside).rgb;
    int changed = 0;
    for (size_t i = 0; i < now.size() && i < before.size(); ++i) changed += !Shot::near(now[i], before[i]);
    return changed > 2000;
  }, 20s, 50ms)) << "the tray menu did not show";
  ASSERT_TRUE(key("Down Return"));
  // The tray's own effect first, then the forwarded id.
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"toggle_recording\"", 10s));
  EXPECT_TRUE(host->wait_line("REPORT main menu-event \"tray_record\"", 10s));
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

// Outside links open in the default browser (the stand-in, which only notes
// what it is given) after a key or button press on the view, and never for
// script that runs after a bridge reply, a timer or an event, even one that
// a press came before.
TEST_F(ShellE2E, OutsideLinksOpenOnlyAfterUserInput) {
  const char* source = std::getenv("TESSARAN_SOURCE_DIR");
  if (!source || std::system("command -v node >/dev/null") != 0) GTEST_SKIP() << "needs node and TESSARAN_SOURCE_DIR";
  ASSERT_EQ(std::system(("bash '" + std::string(source) + "/tests/fakes/default_browser/register.sh' '" +
                         (home_ / "data").string() + "' '" + (home_ / "config").string() + "'")
                            .c_str()),
            0);
  const fs::path browser_log = home_ / "browser.log";
  auto environment = env();
  environment["TESSARAN_HOST_SCENARIO"] = "links";
  environment["TESSARAN_BROWSER_LOG"] = browser_log.string();
  auto host = std::make_unique<ChildProcess>(std::vector<std::string>{(build_dir() / "tessaran-shell-host").string()},
                                             environment);
  auto refused = [&](const std::string& path) {
    return host->wait_line_containing("[shell] main: https://outside.invalid/" + path + " not opened", 20s).has_value();
  };
  auto opened = [&] {
    std::ifstream in(browser_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto r = report(*host, "main", "links");
  ASSERT_TRUE(r) << ::testing::PrintToString(host->lines());
  for (const char* path : {"after-reply", "timer", "after-event", "location-after-reply"})
    EXPECT_TRUE(refused(path)) << path;

  auto main = x_->find(host->pid(), "Tessaran Desktop");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return x_->active_window() == *main; }, 20s));
  // The page focused the first link: Return opens it.
  ASSERT_TRUE(key("Return"));
  EXPECT_TRUE(eventually([&] { return opened().size() == 1; }, 20s));
  // The view lies at the bottom of the window, under the menu bar.
  const auto g = x_->geometry(*main);
  auto click = [&](const char* link) {
    const int x = g.x + (*r)[link]["x"].get<int>();
    const int y = g.y + g.height - (*r)["innerHeight"].get<int>() + (*r)[link]["y"].get<int>();
    return std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str()) == 0;
  };
  ASSERT_TRUE(click("later"));
  EXPECT_TRUE(report(*host, "main", "later-clicked", 20s));
  EXPECT_TRUE(refused("location-after-click-and-reply"));
  ASSERT_TRUE(click("clicked"));
  EXPECT_TRUE(eventually([&] { return opened().size() == 2; }, 20s));
  EXPECT_EQ(opened(), std::vector<std::string>(2, "REFUSED https://outside.invalid/clicked"));
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ShellE2E, KeyHeldByAnotherProgramLeavesNoShortcut) {
  ASSERT_TRUE(x_->grab_key("t", X11Probe::kAlt));
  auto host = start_host();
  ASSERT_TRUE(report(*host, "main", "checks"));
  EXPECT_TRUE(host->wait_line_containing("[shortcuts] Failed to register global shortcuts: Alt+T は他のアプリが使用中です"));
  ASSERT_TRUE(key("alt+r"));
  // Alt+R was grabbed before Alt+T failed and is released again: the page hears nothing.
  EXPECT_FALSE(host->wait_line("REPORT main global-shortcut", 2s));
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ShellE2E, WithoutATrayHostClosingMainEndsTheProgram) {
  auto host = start_host();
  ASSERT_TRUE(report(*host, "main", "checks"));
  auto main = x_->find(host->pid(), "Tessaran Desktop");
  ASSERT_TRUE(main);
  x_->request_close(*main);
  EXPECT_TRUE(host->wait_line("RUN_EVENT Exit", 20s));
  EXPECT_TRUE(eventually([&] { return !host->alive(); }, 20s));
}

// The program itself with the embedded interface: both windows appear and load
// their pages; the screenshots stay in the build tree for a person to look at.
TEST_F(ShellE2E, ProgramShowsBothWindowsWithTheEmbeddedPage) {
  fs::path shots = build_dir() / "screenshots";
  fs::create_directories(shots);
  ChildProcess app({(build_dir() / "tessaran-desktop").string()}, env());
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
  EXPECT_TRUE(eventually([&] { return x_->viewable(*main); }, 20s));
  // With nothing recording the overlay's page folds its window to a one-pixel strip
  // that never takes the focus.
  EXPECT_TRUE(eventually([&] {
    auto g = x_->geometry(*overlay);
    return g.width == 540 && g.height == 1;
  }, 30s)) << x_->geometry(*overlay).width << "x" << x_->geometry(*overlay).height;
  EXPECT_FALSE(x_->accepts_focus(*overlay));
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
