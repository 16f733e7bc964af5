// The default set-up, as the README runs it: scripts/run.sh starts the stand-in
// with its data in the user's data folder and then the program. The program signs
// in, the account gets a session, the program quits, and the same script started
// again finds the account still signed in and the session there; the update check
// of the default settings answers with the key the script made. --empty starts
// with no data, the earlier data kept aside.
#include "child_process.h"
#include "net/http.h"
#include "support/base64.h"
#include "private_desktop.h"
#include "program_case.h"
#include "screen.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;

namespace {

constexpr const char* kTitle = "K7 再起動の前の定例";
constexpr const char* kQuery = "K7";  // what the search palette is given

// A port of the loopback interface that nothing listens on now.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The program that `script` (the pid of run.sh) started, once it runs.
std::optional<int> program_of(int script) {
  std::optional<int> found;
  eventually([&] {
    std::ifstream children("/proc/" + std::to_string(script) + "/task/" + std::to_string(script) + "/children");
    int pid;
    while (children >> pid) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "tessaran-desktop") found = pid;
    }
    return found.has_value();
  }, 30s);
  return found;
}

class DefaultSetupE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || std::system("command -v Xvfb openbox xdotool import node minisign >/dev/null") != 0)
      GTEST_SKIP() << "needs the X test environment (scripts/test-env.sh) and minisign";
    build_ = std::getenv("TESSARAN_BUILD_DIR");
    scratch_.emplace(fs::temp_directory_path() / ("tessaran-default-setup-" + std::to_string(getpid())));
    home_ = scratch_->path;
    const int port = free_port();
    ASSERT_NE(port, 0);
    port_ = std::to_string(port);
    origin_ = "http://127.0.0.1:" + port_;
    ASSERT_TRUE(prepare_program_home(home_, origin_));
    // The script writes the build's update configuration: it is put back afterwards.
    build_config_ = build_ / "updater.json";
    if (fs::exists(build_config_)) kept_config_ = read_file(build_config_);
    ASSERT_TRUE(start_desktop());
  }

  fs::path data_folder() const { return home_ / "data" / "TessaranDesktop" / "local-service"; }

  std::unique_ptr<ChildProcess> run_script(std::vector<std::string> args = {}) {
    auto env = program_environment(home_);
    env["TESSARAN_PREBUILT"] = "1";
    env["TESSARAN_BUILD_DIR"] = build_.string();
    env["TESSARAN_SERVICE_PORT"] = port_;
    args.insert(args.begin(), {"bash", (fs::path(std::getenv("TESSARAN_SOURCE_DIR")) / "scripts" / "run.sh").string()});
    return std::make_unique<ChildProcess>(args, env, home_ / "run.out");
  }

  // The stand-in's control routes.
  json control(const std::string& method, const std::string& path, const json& body = nullptr) const {
    tessaran::http::Request req;
    req.method = method;
    req.url = origin_ + path;
    if (!body.is_null()) {
      req.headers = {{"Content-Type", "application/json"}};
      req.body = body.dump();
    }
    auto r = tessaran::http::send(req);
    if (r.error_if() || r.value().body.empty()) return nullptr;
    return json::parse(r.value().body, nullptr, false);
  }
  // The signed-in account's requests to `path` so far.
  size_t account_requests(const std::string& method, const std::string& path) const {
    const json recorded = control("GET", "/__control/backend");
    size_t n = 0;
    if (recorded.is_object())
      for (auto& r : recorded["requests"]) n += r["method"] == method && r["path"] == path && r["uid"] == kGoogleUid;
    return n;
  }
  // The program's main window of this start (its log holds the earlier starts too).
  std::optional<Window> main_window(int pid, int loads_before) const {
    if (!eventually([&] { return logged("[shell] main loaded tessaran://app/") > loads_before; }, 60s)) return std::nullopt;
    auto window = x_->find(pid, "Tessaran Desktop");
    if (!window || !eventually([&] { return x_->viewable(*window); }, 20s)) return std::nullopt;
    return window;
  }

  void TearDown() override {
    std::error_code ec;
    if (build_config_.empty()) return;
    if (kept_config_)
      std::ofstream(build_config_) << *kept_config_;
    else
      fs::remove(build_config_, ec);
  }

  std::string port_, origin_;
  fs::path build_config_;
  std::optional<std::string> kept_config_;
};

TEST_F(DefaultSetupE2E, AQuitAndARestartKeepTheSignInAndTheSessions) {
  // The first start: the script says where the data is kept, the program signs in.
  auto first = run_script();
  const auto program = program_of(first->pid());
  ASSERT_TRUE(program) << read_file(home_ / "run.out");
  const auto window = main_window(*program, 0);
  ASSERT_TRUE(window) << log();
  EXPECT_NE(read_file(home_ / "run.out").find("run: the local service keeps its data in " + data_folder().string() +
                                              " (scripts/run.sh --empty starts with none)"),
            std::string::npos)
      << read_file(home_ / "run.out");
  control("POST", "/__control", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}}});
  ASSERT_TRUE(click_google_sign_in(*x_, *program, *window)) << "no sign-in screen";
  ASSERT_TRUE(eventually([&] { return account_requests("GET", "/system/orb-theme") > 0; }, 30s)) << log();
  control("POST", "/__control", {{"seed", {{"sessions", json::array({{{"owner", kGoogleUid}, {"id", "s-kept"}, {"title", kTitle},
                                                                      {"mode", "meeting"}, {"audioSeconds", 2}}})}}}});
  // The update check of the build's configuration, which the script wrote: the
  // stand-in's manifest, the script's key.
  ASSERT_TRUE(fs::exists(data_folder() / "update-signing.pub"));
  EXPECT_EQ(json::parse(read_file(build_config_)),
            json({{"endpoint", origin_ + "/updates/latest.json"}, {"pubkey", tessaran::base64::encode(read_file(data_folder() / "update-signing.pub"))}}));
  EXPECT_TRUE(eventually([&] { return logged("[Updater] No update: ") > 0; }, 30s)) << log();
  EXPECT_EQ(logged("[Updater] Check failed"), 0) << log();
  const int loads = logged("[shell] main loaded tessaran://app/");
  EXPECT_EQ(first->stop(SIGTERM, 30s), 0);
  EXPECT_FALSE(kill(*program, 0) == 0) << "the program still runs";
  EXPECT_TRUE(fs::exists(data_folder() / "backend.json"));

  // The second start of the same script: still signed in, the session there.
  auto second = run_script();
  const auto again = program_of(second->pid());
  ASSERT_TRUE(again) << read_file(home_ / "run.out");
  const auto window2 = main_window(*again, loads);
  ASSERT_TRUE(window2) << log();
  ASSERT_TRUE(eventually([&] { return account_requests("GET", "/sessions") > 0; }, 30s))
      << "not signed in after the restart\n" << read_file(home_ / "run.out") << log();
  EXPECT_EQ(account_requests("POST", "/identitytoolkit/v1/accounts:signInWithIdp"), 0u) << "signed in anew";
  const auto g = x_->geometry(*window2);
  screenshot("default-setup-restarted.png");
  // A right-click on the page away from any field: no menu of the web engine.
  ASSERT_TRUE(std::system(("xdotool mousemove " + std::to_string(g.x + g.width - 120) + " " + std::to_string(g.y + g.height - 60) +
                           " click 3").c_str()) == 0);
  std::this_thread::sleep_for(1s);
  screenshot("default-setup-right-click.png");
  key("Escape");
  const auto searched = [&] {
    const json recorded = control("GET", "/__control/backend");
    for (auto& r : recorded["requests"])
      if (r["uid"] == kGoogleUid && r["query"].get<std::string>().find(kQuery) != std::string::npos) return true;
    return false;
  };
  const auto play = open_from_palette(*x_, g, kQuery, searched);
  if (!play) screenshot("default-setup-session-missing.png");
  EXPECT_TRUE(play) << "the session of the first run is not there";
  EXPECT_EQ(second->stop(SIGTERM, 30s), 0);

  // --empty: the data of before kept aside, the stand-in empty, the sign-in asked for again.
  const int loads2 = logged("[shell] main loaded tessaran://app/");
  auto fresh = run_script({"--empty"});
  const auto program3 = program_of(fresh->pid());
  ASSERT_TRUE(program3) << read_file(home_ / "run.out");
  const auto window3 = main_window(*program3, loads2);
  ASSERT_TRUE(window3) << log();
  std::vector<fs::path> aside;
  for (auto& e : fs::directory_iterator(data_folder().parent_path()))
    if (e.path().filename().string().rfind("local-service.", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(aside[0] / "backend.json"));
  EXPECT_NE(read_file(home_ / "run.out").find("run: the earlier data of the local service is now in " + aside[0].string()),
            std::string::npos);
  const bool signed_in_anew = click_google_sign_in(*x_, *program3, *window3);
  if (!signed_in_anew) screenshot("default-setup-empty-no-sign-in.png");
  EXPECT_TRUE(signed_in_anew) << "the sign-in screen did not show; log:\n" << log() << "\nrun.out:\n" << read_file(home_ / "run.out");
  EXPECT_EQ(control("GET", "/__control/backend")["sessions"], json::array());
  EXPECT_EQ(fresh->stop(SIGTERM, 30s), 0);
}

}  // namespace
