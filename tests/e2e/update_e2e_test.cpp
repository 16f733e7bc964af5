// The program updates itself: version N installed into a prefix of the test's
// own (cmake --install), started under Xvfb against the stand-in serving N+1
// (the same program built with the next version, packed as a release package and
// signed by scripts/release.sh with a key made now). A click on the banner's
// "今すぐ更新" installs N+1 and the program restarts as N+1; a tampered N+1 is
// refused and the running N stays as it was.
#include "child_process.h"
#include "fakes/local_service.h"
#include "private_desktop.h"
#include "fakes/updater_fixture.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tessaran::testing;

namespace {

constexpr const char* kVersion = TESSARAN_E2E_VERSION;
constexpr const char* kNext = TESSARAN_E2E_NEXT_VERSION;
constexpr unsigned kBannerTint = 0xE7F8F5;   // the banner's background (teal-light)
constexpr unsigned kButtonTeal = 0x3EC7B7;   // the primary button "今すぐ更新"

bool near(unsigned a, unsigned b) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 6) return false;
  return true;
}

// The middle of the primary button inside the banner's rows, in root coordinates.
std::optional<std::pair<int, int>> banner_button(X11Probe& x, const X11Probe::Rect& window) {
  auto image = x.pixels(window);
  const int w = image.area.width, h = image.area.height;
  if (image.rgb.size() != size_t(w) * h) return std::nullopt;
  int top = -1, bottom = -1;
  for (int y = 0; y < h; ++y) {
    int tinted = 0;
    for (int x0 = 0; x0 < w; ++x0) tinted += near(image.rgb[size_t(y) * w + x0], kBannerTint);
    if (tinted > w / 2) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  if (top < 0) return std::nullopt;
  std::vector<int> xs, ys;
  for (int y = top; y <= bottom; ++y)
    for (int x0 = 0; x0 < w; ++x0)
      if (near(image.rgb[size_t(y) * w + x0], kButtonTeal)) xs.push_back(x0), ys.push_back(y);
  if (xs.size() < 1000) return std::nullopt;  // the button's face is about 90 x 32
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  return std::pair{image.area.x + xs[xs.size() / 2], image.area.y + ys[ys.size() / 2]};
}

class UpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") ||
        std::system("command -v Xvfb xfwm4 xdotool dbus-run-session minisign node import >/dev/null") != 0)
      GTEST_SKIP() << "needs the X test environment (scripts/test-env.sh) and minisign";
    build_ = std::getenv("TESSARAN_BUILD_DIR");
    source_ = std::getenv("TESSARAN_SOURCE_DIR");
    service_.emplace();
    scratch_.emplace("update-e2e");
    home_ = scratch_->path / "home";
    prefix_ = scratch_->path / "prefix";
    fs::create_directories(home_ / "config" / "TessaranDesktop");
    fs::create_directories(home_ / "data");

    // Version N, installed as a user installs it (stripped, as a release is: a
    // smaller package to pack, sign, download and unpack).
    ASSERT_TRUE(run("cmake --install " + sh_quote(build_) + " --prefix " + sh_quote(prefix_) + " --strip"));
    program_ = prefix_ / "lib" / "tessaran-desktop" / "tessaran-desktop";
    installed_program_ = slurp(program_);

    // The update configuration that comes with the installation: the stand-in's
    // manifest and the public half of a key made now; version N+1 carries it too.
    key_.emplace(scratch_->path / "keys", "release");
    write_text(program_.parent_path() / "updater.json",
               nlohmann::json{{"endpoint", service_->origin() + "/updates/latest.json"}, {"pubkey", key_->setting()}}.dump());

    // Version N+1: the install folder with the next build of the program, packed
    // as a release package and signed with that key.
    const fs::path next = scratch_->path / "next";
    ASSERT_TRUE(run("cp -a " + sh_quote(prefix_) + " " + sh_quote(next)));
    const fs::path next_program = next / "lib/tessaran-desktop/tessaran-desktop";
    fs::copy_file(fs::path(build_) / "tessaran-desktop-next", next_program, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(run("strip " + sh_quote(next_program)));
    next_program_ = slurp(next_program);
    write_text(next / "lib/tessaran-desktop/install.json",
               nlohmann::json{{"version", kNext}, {"kind", "tar.gz"}}.dump());
    updates_ = scratch_->path / "updates";
    fs::create_directories(updates_);
    package_ = updates_ / (std::string("tessaran-desktop-") + kNext + "-linux-x86_64.tar.gz");
    ASSERT_TRUE(run("tar -czf " + sh_quote(package_) + " -C " + sh_quote(next) + " ."));
    ASSERT_TRUE(run("bash " + sh_quote(fs::path(source_) / "scripts/release.sh") + " --package " + sh_quote(package_) +
                    " --version " + kNext + " --key " + sh_quote(key_->secret) + " --url-base " +
                    service_->origin() + "/updates --notes 'Fixes' --out " + sh_quote(updates_)));
    service_->post("/__control", {{"updates", {{"dir", updates_.string()}}}});

    // Signed in already: an account with a user name and its refresh token stored.
    service_->post("/__control/backend", {{"users", {{"updater-1", {{"username", "updater"}, {"hasUsername", true}}}}}});
    auto session = service_->identity_session("updater-1");
    write_text(home_ / "config/TessaranDesktop/credentials.json",
               nlohmann::json{{"refresh_token", session["refreshToken"]},
                              {"user_info_json", nlohmann::json{{"localId", "updater-1"}, {"email", "updater@example.test"}}.dump()}}
                   .dump());

    auto settings = tessaran::testing::stand_in_settings(service_->origin());
    settings["default_api_base_url"] = service_->origin();
    write_text(home_ / "settings.json", settings.dump());

    desktop_.emplace(std::vector<std::string>{"dbus-run-session", "--", "xfwm4", "--compositor=on"}, scratch_->path);
    ASSERT_TRUE(desktop_->ready()) << "no X server with a window manager: " << desktop_->failure();
  }

  ChildProcess::Env program_env() const {
    return {{"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"TESSARAN_SETTINGS", (home_ / "settings.json").string()},
            // No Secret Service: the credentials key takes its key file.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaran-test-bus"},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"}};
  }
  std::string log() const { return slurp(home_ / "config/TessaranDesktop/tessaran.log"); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  std::string installed_version() const {
    auto record = nlohmann::json::parse(slurp(prefix_ / "lib/tessaran-desktop/install.json"), nullptr, false);
    return record.is_object() ? record.value("version", "") : "";
  }
  std::vector<std::string> beside_install_folder() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(prefix_ / "lib")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void screenshot(const std::string& name) const {
    fs::create_directories(fs::path(build_) / "screenshots");
    run("import -window root " + sh_quote(fs::path(build_) / "screenshots" / name));
  }

  // Starts the installed N, waits for its banner and presses "今すぐ更新".
  void start_and_accept(std::optional<ChildProcess>& app) {
    app.emplace(std::vector<std::string>{(prefix_ / "bin" / "tessaran-desktop").string()}, program_env(),
                scratch_->path / "program.out");
    ASSERT_TRUE(eventually([&] { return logged(std::string("[Updater] Version ") + kVersion + " runs from the install folder"); }, 60s))
        << log();
    if (!eventually([&] { return logged(std::string("[Updater] Version ") + kNext + " offered"); }, 60s)) {
      screenshot("update-e2e-no-offer.png");
      FAIL() << "no update offered; backend requests:\n" << service_->get("/__control/requests").dump() << "\nlog:\n" << log();
    }
    auto window = desktop_->x().find(app->pid(), "Tessaran Desktop");
    ASSERT_TRUE(window);
    std::optional<std::pair<int, int>> button;
    ASSERT_TRUE(eventually([&] { return (button = banner_button(desktop_->x(), desktop_->x().geometry(*window))).has_value(); },
                           30s, 100ms))
        << "no update banner on the window; log:\n" << log();
    screenshot("update-e2e-banner.png");
    ASSERT_TRUE(run("xdotool mousemove " + std::to_string(button->first) + " " + std::to_string(button->second) + " click 1"));
  }

  std::string build_, source_;
  std::optional<LocalService> service_;
  std::optional<tessaran::testing::Scratch> scratch_;
  std::optional<tessaran::testing::SigningKey> key_;
  std::optional<PrivateDesktop> desktop_;
  fs::path home_, prefix_, program_, updates_, package_;
  std::string installed_program_, next_program_;
};

TEST_F(UpdateE2E, TheBannerInstallsTheNextVersionAndTheProgramRestartsAsIt) {
  std::optional<ChildProcess> app;
  start_and_accept(app);
  ASSERT_TRUE(eventually([&] { return logged(std::string("[Updater] Version ") + kNext + " installed"); }, 60s)) << log();
  ASSERT_TRUE(eventually([&] { return logged("[shell] Restarting"); }, 30s)) << log();
  // The same process, now running the next version from the same install folder.
  ASSERT_TRUE(eventually([&] { return logged(std::string("[Updater] Version ") + kNext + " runs from the install folder"); }, 60s))
      << log();
  EXPECT_TRUE(app->alive());
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app->pid()) + "/exe"), program_);
  EXPECT_EQ(installed_version(), kNext);
  EXPECT_EQ(slurp(program_), next_program_);
  // Once the new copy runs, the previous one is gone.
  EXPECT_TRUE(eventually([&] { return beside_install_folder() == std::vector<std::string>{"tessaran-desktop"}; }, 20s));
  // Said once it is removed.
  EXPECT_TRUE(eventually([&] { return logged(".tessaran-desktop.previous left by an earlier update"); }, 20s)) << log();
  // The restarted program's page, for the picture.
  EXPECT_TRUE(eventually([&] {
    const std::string l = log();
    const auto restarted = l.rfind("[shell] Restarting");
    return l.find("[shell] main loaded", restarted) != std::string::npos;
  }, 60s));
  std::this_thread::sleep_for(2s);  // the page paints its first frames
  screenshot("update-e2e-restarted.png");
  EXPECT_EQ(app->stop(SIGTERM, 30s), 0);
}

TEST_F(UpdateE2E, ATamperedPackageIsRefusedAndTheRunningVersionStaysAsItWas) {
  // One byte of the signed package changed on the server.
  std::string bytes = slurp(package_);
  bytes[bytes.size() / 2] ^= 0x01;
  write_text(package_, bytes);

  std::optional<ChildProcess> app;
  start_and_accept(app);
  ASSERT_TRUE(eventually([&] {
    return logged(std::string("[Updater] Update to ") + kNext + " failed: The package signature does not verify with the update signing key");
  }, 60s)) << log();
  std::this_thread::sleep_for(1s);  // the banner shows the failure before the picture
  screenshot("update-e2e-refused.png");
  EXPECT_TRUE(app->alive());
  EXPECT_FALSE(logged("[shell] Restarting"));
  EXPECT_EQ(installed_version(), kVersion);
  EXPECT_EQ(slurp(program_), installed_program_);
  EXPECT_EQ(beside_install_folder(), std::vector<std::string>{"tessaran-desktop"});
  EXPECT_EQ(app->stop(SIGTERM, 30s), 0);
}

}  // namespace
