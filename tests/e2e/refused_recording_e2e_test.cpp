// Where the machine refuses what a recording needs, in the real program: a
// recordings folder whose file system fills up (a small tmpfs), a journal folder
// that cannot be written (a read-only bind mount), and a quit asked again while the
// first waits for a recording. The mounts are the program's own: it runs in a mount
// namespace of its own (unshare: as root, else inside a user namespace of its own),
// and the case reaches the files it sees through /proc/<pid>/root.
//
// The speech model is the engine tests' synthetic transducer (the stand-in's
// `speechModel` feature): a loud frame is heard as "a", silence as nothing.
#include "child_process.h"
#include "fakes/fake_llama_server/running.h"
#include "fakes/wav_reader.h"
#include "private_desktop.h"
#include "private_sound.h"
#include "program_case.h"
// The windows' pages, driven through WebKit's remote inspector.
#include "../../bench/program/page_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;
using tessaran::audio::testing::read_wav;
using tessaran::testing::Window;  // not the X11 type

namespace {

constexpr const char* kModelLoaded = "sherpa-onnx offline recognizer created";
// What the user is told (audio/storage_notice.cpp).
constexpr const char* kNoRoomToStart = "の空き容量が足りないため、録音を開始できません";
constexpr const char* kDiskFull = "録音の保存先の空き容量がなくなったため、録音を停止しました。ここまでの録音は保存されています。";
constexpr const char* kJournalRefused = "録音の控えを保存できません";
constexpr const char* kExitWaits = "もう一度終了を選ぶとすぐに終了し";

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// unshare's arguments that give the program a mount namespace where it may mount,
// or nothing when this machine gives none.
std::optional<std::vector<std::string>> mount_namespace() {
  for (const char* flags : {"-m", "-rm"})
    if (std::system(("unshare " + std::string(flags) +
                     " --propagation private sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' >/dev/null 2>&1")
                        .c_str()) == 0)
      return std::vector<std::string>{"unshare", flags, "--propagation", "private"};
  return std::nullopt;
}

// Writes zeros to `file` until it holds `bytes` or the file system is full.
void fill(const fs::path& file, uint64_t bytes = UINT64_MAX) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << file;
  const std::string zeros(64 * 1024, '\0');
  for (uint64_t written = 0; written < bytes;) {
    const ssize_t n = ::write(fd, zeros.data(), size_t(std::min<uint64_t>(zeros.size(), bytes - written)));
    if (n <= 0) break;
    written += uint64_t(n);
  }
  ::close(fd);
}

// A WAV file whose header counts every byte of audio in it, and holds some.
void expect_whole(const fs::path& file) {
  auto w = read_wav(file);
  ASSERT_TRUE(w) << file;
  EXPECT_GT(w->data_size, 32000u) << file;
  EXPECT_EQ(w->data_size + 44, w->file_size) << file;
  EXPECT_EQ(w->riff_size, w->data_size + 36) << file;
}

class RefusedRecordingE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_recording()) GTEST_SKIP() << *missing;
    unshare_ = mount_namespace();
    if (!unshare_)
      GTEST_SKIP() << "needs a mount namespace for the program: unshare -m (as root) or unshare -rm (user namespaces)";
    ASSERT_TRUE(make_home(std::string("refused-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    ASSERT_TRUE(start_desktop());
    sound_.emplace(home_ / "pulse", home_);
    ASSERT_TRUE(sound_->ready()) << read_file(sound_->log());
    ASSERT_TRUE(make_meeting_tones(home_, 300));
    service_->post("/__control/backend", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}}});
    service_->post("/__control", {{"features", {{"speechModel", true}}}});
  }

  // The program with the remote inspector; with `mounts` (shell commands) it runs in
  // a mount namespace of its own where they ran first.
  std::unique_ptr<ChildProcess> launch(const std::string& mounts = "") {
    port_ = free_port();
    auto env = program_environment(home_);
    env["PULSE_SERVER"] = sound_->address();
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> argv{program().string()};
    if (!mounts.empty()) {
      argv = *unshare_;
      argv.insert(argv.end(), {"sh", "-c", "set -e\n" + mounts + "\nexec \"$0\"", program().string()});
    }
    return std::make_unique<ChildProcess>(argv, env, home_ / "program.out");
  }
  tessaran::bench::PageSession page(bool overlay) const {
    return tessaran::bench::PageSession::open(
        port_, [overlay](const std::string& url) { return (url.find("view=overlay") != std::string::npos) == overlay; },
        overlay ? "overlay" : "main window");
  }
  // Whether the text of the first element `selector` finds in `p` holds `text`.
  static bool shows(tessaran::bench::PageSession& p, const std::string& selector, const std::string& text) {
    try {
      return p.evaluate("document.querySelector(" + json(selector).dump() + ")?.textContent.includes(" + json(text).dump() +
                        ") ?? false") == json(true);
    } catch (const std::exception&) {
      return false;  // the page is being replaced
    }
  }

  fs::path recordings() const { return home_ / "Documents" / "Tessaran" / "recordings"; }
  fs::path journal() const { return app_folder() / "recording-journal"; }
  fs::path cached(const std::string& id) const { return home_ / "config" / "tessaran-desktop" / "audio-cache" / (id + ".wav"); }
  // `path` as the program `app` sees it, in its mount namespace.
  static fs::path seen_by(const ChildProcess& app, const fs::path& path) {
    return fs::path("/proc/" + std::to_string(app.pid()) + "/root") / path.relative_path();
  }

  // The `nth` start of the program in this home shows its main window, signed in (the
  // first through the sign-in screen) with the speech model loaded.
  ::testing::AssertionResult ready_to_record(ChildProcess& app, int nth) {
    window_.reset();
    const bool shown = eventually([&] { return logged("[shell] main loaded tessaran://app/") >= nth; }, 60s) &&
                       eventually([&] { return (window_ = x_->find(app.pid(), "Tessaran Desktop")) && x_->viewable(*window_); }, 20s);
    if (!shown) return ::testing::AssertionFailure() << "no main window; log:\n" << log();
    if (nth == 1 && !click_google_sign_in(*x_, app.pid(), *window_)) return ::testing::AssertionFailure() << "no sign-in screen";
    if (!eventually([&] { return logged(kModelLoaded) >= nth; }, 90s))
      return ::testing::AssertionFailure() << "the speech model was not loaded; log:\n" << log();
    if (!mic_) {
      mic_.emplace(std::vector<std::string>{"paplay", "--server=" + sound_->address(), "--device=micsink", (home_ / "mic.wav").string()});
      speakers_.emplace(
          std::vector<std::string>{"paplay", "--server=" + sound_->address(), "--device=sysout", (home_ / "speakers.wav").string()});
    }
    return ::testing::AssertionSuccess();
  }

  // Alt+R (pressed again while the page does not yet know the model is loaded): the
  // new meeting's session id once its files hold three seconds more than at its start.
  std::optional<std::string> start_meeting(const ChildProcess& app) {
    std::string id;
    auto created = [&] {
      const json sessions = backend()["sessions"];
      for (auto& s : sessions)
        if (s["ownerUid"] == kGoogleUid && !known_.count(s["id"])) id = s["id"];
      return !id.empty();
    };
    for (int press = 0; press < 3 && !created(); ++press) {
      if (!key("alt+r")) return std::nullopt;
      eventually(created, 10s);
    }
    if (id.empty()) return std::nullopt;
    known_.insert(id);
    const fs::path mix = seen_by(app, recordings() / (id + "_mix.wav"));
    const auto size = [&] {
      std::error_code ec;
      const auto n = fs::file_size(mix, ec);
      return ec ? uintmax_t(0) : n;
    };
    if (!eventually([&] { return size() > 44; }, 20s, 20ms)) return std::nullopt;
    const uintmax_t at_start = size();
    if (!eventually([&] { return size() > at_start + 3 * 32000; }, 20s, 20ms)) return std::nullopt;
    return id;
  }

  void activate_main() {
    if (x_->active_window() != *window_) std::system(("xdotool windowactivate " + std::to_string(*window_)).c_str());
    ASSERT_TRUE(eventually([&] { return x_->active_window() == *window_; }, 10s));
  }

  std::optional<std::vector<std::string>> unshare_;
  std::optional<PrivateSoundServer> sound_;
  std::optional<ChildProcess> mic_, speakers_;
  std::optional<Window> window_;
  std::set<std::string> known_;
  int port_ = 0;
};

// The recordings folder on an 8 MB file system. Filled by another program to less
// than a minute of a meeting's three files, a start is refused with the room left;
// with room again the meeting starts, and when the file system fills while it runs
// the page and the overlay say so, the recording is stopped as its stop button stops
// it, and what fitted is kept whole, cached and uploaded.
TEST_F(RefusedRecordingE2E, AFullRecordingsFolderIsToldAndWhatFittedIsKept) {
  fs::create_directories(recordings());
  auto app = launch("mount -t tmpfs -o size=8m tmpfs " + quoted(recordings()));
  ASSERT_TRUE(ready_to_record(*app, 1));
  const fs::path inside = seen_by(*app, recordings());
  ASSERT_LE(fs::space(inside).capacity, 8u << 20) << "the recordings folder is not the small file system";
  auto main = page(false);

  fill(inside / "another-program.bin", 3'000'000);
  ASSERT_TRUE(key("alt+r"));
  ASSERT_TRUE(eventually([&] { return logged(" not started: ") == 1; }, 30s)) << log();
  EXPECT_TRUE(eventually([&] { return shows(main, "[role=alert]", kNoRoomToStart); }, 20s)) << "the page says nothing";
  for (auto& f : fs::directory_iterator(inside)) EXPECT_EQ(f.path().extension(), ".bin") << "a recording began: " << f.path();
  ASSERT_TRUE(eventually([&] { return backend()["sessions"].empty(); }, 20s)) << "the refused start's session stayed";

  fs::remove(inside / "another-program.bin");
  const auto id = start_meeting(*app);
  ASSERT_TRUE(id) << "no recording; log:\n" << log();
  auto overlay = page(true);
  fill(inside / "another-program.bin");
  EXPECT_TRUE(eventually([&] { return shows(main, "[data-testid=recording-notice]", kDiskFull); }, 20s))
      << "the page says nothing; log:\n" << log();
  EXPECT_TRUE(eventually([&] { return shows(overlay, "[data-testid=overlay-notice]", kDiskFull); }, 20s))
      << "the overlay says nothing";
  screenshot("refused-recording-disk-full.png");
  EXPECT_EQ(logged("Recording of session " + *id + ": its files cannot be written (No space left on device); "
                   "the main window is asked to stop it, what was written is kept"),
            1)
      << log();
  ASSERT_TRUE(eventually([&] { return logged("Recording of session " + *id + " stopped: its files are finalised") == 1; }, 20s))
      << log();
  EXPECT_TRUE(shows(overlay, "[data-testid=overlay-notice]", kDiskFull)) << "the overlay's notice went with the recording";

  const fs::path mix = inside / (*id + "_mix.wav");
  ASSERT_TRUE(eventually([&] { return fs::exists(cached(*id)) && uploaded(*id, mix); }, 60s))
      << "what fitted did not reach the stand-in; log:\n" << log();
  for (const char* part : {"_mic.wav", "_sys.wav", "_mix.wav"}) expect_whole(inside / (*id + part));
  EXPECT_EQ(read_file(cached(*id)), read_file(mix));
  EXPECT_EQ(requests("POST", "/sessions/" + *id + ":finalize").size(), 1u);
  EXPECT_EQ(app->stop(SIGTERM), 0);
}

// A journal folder that became read-only. The entry a killed recording left in it is
// handed on by the next start and never again, though it cannot be removed; a new
// recording there is told, in the page and the overlay, that it is not protected
// against a crash, and its stop hands it on all the same.
TEST_F(RefusedRecordingE2E, AJournalThatCannotBeWrittenIsToldAndItsEntryHandedOnOnce) {
  std::string left;
  {
    auto app = launch();
    ASSERT_TRUE(ready_to_record(*app, 1));
    const auto id = start_meeting(*app);
    ASSERT_TRUE(id) << "no recording; log:\n" << log();
    left = *id;
    EXPECT_EQ(app->stop(SIGKILL), 128 + SIGKILL);
  }
  ASSERT_TRUE(fs::exists(journal() / (left + ".json")));
  const std::string read_only =
      "mount --bind " + quoted(journal()) + " " + quoted(journal()) + "\nmount -o remount,bind,ro " + quoted(journal());
  {
    auto app = launch(read_only);
    ASSERT_TRUE(ready_to_record(*app, 2));
    const fs::path mix = recordings() / (left + "_mix.wav");
    ASSERT_TRUE(eventually([&] { return uploaded(left, mix); }, 90s)) << "not handed on; log:\n" << log();
    EXPECT_EQ(logged("Recording journal entry for session " + left + " not removed (Read-only file system): noted as handed on"), 1)
        << log();
    auto main = page(false);
    const auto id = start_meeting(*app);
    ASSERT_TRUE(id) << "no recording; log:\n" << log();
    auto overlay = page(true);
    EXPECT_TRUE(eventually([&] { return shows(main, "[data-testid=recording-notice]", kJournalRefused); }, 20s))
        << "the page says nothing; log:\n" << log();
    EXPECT_TRUE(eventually([&] { return shows(overlay, "[data-testid=overlay-notice]", kJournalRefused); }, 20s))
        << "the overlay says nothing";
    screenshot("refused-recording-journal.png");
    EXPECT_EQ(logged("Recording journal entry for session " + *id + " not written: Read-only file system"), 1) << log();
    ASSERT_TRUE(key("alt+r"));
    EXPECT_TRUE(eventually([&] { return uploaded(*id, recordings() / (*id + "_mix.wav")); }, 60s))
        << "the recording's stop did not hand it on; log:\n" << log();
    EXPECT_EQ(app->stop(SIGTERM), 0);
  }
  {
    auto app = launch(read_only);
    ASSERT_TRUE(eventually([&] {
      return logged("[Recovery] Session " + left + ": its journal entry was handed on by an earlier start and still cannot be removed") == 1;
    }, 60s)) << log();
    EXPECT_EQ(app->stop(SIGTERM), 0);
  }
  EXPECT_EQ(requests("POST", "/sessions/" + left + "/audio:commit").size(), 1u);
  EXPECT_EQ(requests("POST", "/sessions/" + left + ":finalize").size(), 1u);
  EXPECT_EQ(recording_puts(left), 1u);
  EXPECT_EQ(logged("[Recovery] Session " + left + ": recording left unfinished by an earlier run"), 1) << log();
}

// Without a tray host Ctrl+Q ends the program once the recording's stop has cached
// it; the backend stalls that stop, and a second Ctrl+Q ends the program at once,
// leaving the recording for the next start, which hands it on.
TEST_F(RefusedRecordingE2E, ASecondQuitEndsAtOnceAndTheNextStartHandsTheRecordingOn) {
  std::string id;
  {
    auto app = launch();
    ASSERT_TRUE(ready_to_record(*app, 1));
    auto main = page(false);
    const auto started = start_meeting(*app);
    ASSERT_TRUE(started) << "no recording; log:\n" << log();
    id = *started;
    service_->post("/__control", {{"script", {{{"method", "POST"}, {"path", "re:^/sessions/[^/]+(/transcript|:finalize)$"},
                                               {"delayMs", 120000}}}}});
    activate_main();
    ASSERT_TRUE(key("ctrl+q"));
    ASSERT_TRUE(eventually([&] { return logged("Recording of session " + id + " running at exit: the main window is asked") == 1; }, 20s))
        << log();
    EXPECT_TRUE(eventually([&] { return shows(main, "[data-testid=recording-notice]", kExitWaits); }, 20s))
        << "the page does not say that the exit waits";
    ASSERT_TRUE(eventually([&] { return logged("Recording of session " + id + " stopped: its files are finalised") == 1; }, 20s))
        << log();
    ASSERT_TRUE(key("ctrl+q"));
    ASSERT_TRUE(eventually([&] { return !app->alive(); }, 60s)) << "the program did not end; log:\n" << log();
  }
  EXPECT_EQ(logged("[shell] Exit asked again while the first waits: ending now"), 1) << log();
  EXPECT_EQ(logged("Recording of session " + id + " not in the audio cache at exit: left for the next start"), 1) << log();
  EXPECT_EQ(logged("was not cached within"), 0) << log();
  EXPECT_FALSE(fs::exists(cached(id)));

  service_->post("/__control", {{"clearScripts", true}});
  auto app = launch();
  ASSERT_TRUE(eventually([&] { return uploaded(id, recordings() / (id + "_mix.wav")); }, 90s))
      << "the next start did not hand it on; log:\n" << log();
  EXPECT_EQ(app->stop(SIGTERM), 0);
}

}  // namespace
