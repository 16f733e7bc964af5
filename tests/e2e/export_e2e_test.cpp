// A session exported from the detail of the real program. The program signs in and
// opens a summarised session of the stand-in through the search palette; "その他" →
// "エクスポート" → PDF asks the stand-in for the document and hands its signed URL to
// the native download, which saves it in the Downloads folder under the sanitised
// title and opens it with the default application of PDF files: in this home a
// viewer of the test's own that writes down what it was given.
#include "fakes/local_service.h"
#include "child_process.h"
#include "private_desktop.h"
#include "program_case.h"
#include "screen.h"
#include "support/digest.h"
#include "x11_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace tessaran::testing;

namespace {

constexpr const char* kTitle = "Q3 計画: 予算/人員?";
constexpr const char* kSavedName = "Q3_計画_予算_人員_.pdf";
constexpr unsigned kTextSecondary = 0x6E6B63;  // the header's "その他" and "閉じる" icons
constexpr unsigned kPdfTile = 0xE5484D;        // the PDF format's tile in the export dialog
constexpr unsigned kSuccess = 0x34C759;        // the dialog's success line

class ExportE2E : public ProgramCase<> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_for_desktop()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(make_home("export"));
    fs::create_directories(home_ / "Downloads");

    // The default application of PDF files: a script that writes down its argument.
    const fs::path viewer = home_ / "viewer.sh";
    std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (home_ / "opened.log").string() << "'\n";
    ::chmod(viewer.c_str(), 0755);
    std::ofstream(home_ / "data" / "applications" / "tessaran-test-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tessaran test viewer\nExec=" << viewer.string()
        << " %f\nNoDisplay=true\nTerminal=false\nMimeType=application/pdf;\n";
    std::ofstream(home_ / "config" / "mimeapps.list", std::ios::app) << "application/pdf=tessaran-test-viewer.desktop\n";

    ASSERT_TRUE(start_desktop());
  }
};

TEST_F(ExportE2E, AnExportIsDownloadedUnderTheSanitisedTitleAndOpened) {
  const json summary = {{"status", "ready"},
                        {"result", {{"markdown", "## 要約\n来期予算を確定した。"}, {"json", {{"bottomLine", "来期予算を確定した。"}}}}}};
  service_->post("/__control", {{"users", {{kGoogleUid, {{"username", "local_user"}, {"hasUsername", true}}}}},
                                {"seed", {{"sessions", json::array({{{"owner", kGoogleUid}, {"id", "s-export"}, {"title", kTitle},
                                                                     {"mode", "meeting"}, {"audioSeconds", 2},
                                                                     {"artifacts", {{"summary", summary}}}}})}}}});

  ChildProcess app({program().string()}, tessaran::testing::program_environment(home_), home_ / "program.out");
  const auto window = shown_main_window(app);
  ASSERT_TRUE(window) << log();
  auto whole = [&] { return Shot::grab(*x_, x_->geometry(*window)); };

  ASSERT_TRUE(tessaran::testing::click_google_sign_in(*x_, app.pid(), *window)) << "no sign-in screen";
  ASSERT_TRUE(eventually([&] { return !requests("GET", "/system/orb-theme").empty(); }, 30s)) << log();
  const auto g = x_->geometry(*window);

  // The search palette finds the session by "Q3"; Enter opens it in the detail.
  const auto play = open_session(g, "Q3", "export-real-not-opened.png");
  ASSERT_TRUE(play) << "the detail did not open";

  // "その他" lies 40 px left of "閉じる", the rightmost icon of the header row above the player.
  const X11Probe::Rect header{g.x + g.width - 160, play->y - 150, 150, 70};
  Shot::Found icons;
  ASSERT_TRUE(eventually([&] { return (icons = Shot::grab(*x_, header).find({kTextSecondary})).count >= 20; }, 10s, 100ms))
      << "no header icons";
  ASSERT_TRUE(click_at(icons.right - 45, icons.y));
  // The menu opens below the button with the focus on its first item, "共有"; the next
  // is "エクスポート".
  const X11Probe::Rect below{icons.right - 205, icons.y + 20, 160, 70};
  ASSERT_TRUE(eventually([&] { return Shot::grab(*x_, below).find({kTextPrimary}).count >= 30; }, 10s, 50ms)) << "no menu";
  ASSERT_TRUE(key("Tab") && key("Return"));
  Shot::Band pdf;
  const bool dialog = eventually([&] { return (pdf = whole().band(kPdfTile, 12)).rows >= 24; }, 10s, 100ms);
  if (!dialog) screenshot("export-real-no-dialog.png");
  ASSERT_TRUE(dialog) << "no export dialog";
  ASSERT_TRUE(click_at(pdf.x, pdf.y));

  // The document lands in Downloads under the sanitised title, as the stand-in stored it.
  const fs::path saved = home_ / "Downloads" / kSavedName;
  ASSERT_TRUE(eventually([&] { return logged("Downloaded export to " + saved.string()); }, 30s)) << log();
  const auto exports = requests("POST", "/sessions/s-export/export");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0]["json"], json({{"format", "pdf"}, {"includeTranscript", false}}));
  std::optional<json> stored;
  const json storage = service_->get("/__control/exchange")["storage"];
  for (auto& o : storage)
    if (o["key"].get<std::string>().rfind("exports/s-export/", 0) == 0) stored = o;
  ASSERT_TRUE(stored) << storage.dump();
  const std::string bytes = read_file(saved);
  EXPECT_EQ(bytes.size(), (*stored)["size"].get<size_t>());
  EXPECT_EQ(tessaran::sha256_hex(bytes), (*stored)["sha256"]);
  EXPECT_EQ(bytes.rfind("%PDF-1.4\n", 0), 0u);
  // It was read from storage once, without the user's token: the signed URL is the grant.
  const json reads = service_->get("/__control/requests?method=GET&prefix=/__media/exports/s-export/");
  ASSERT_EQ(reads.size(), 1u) << reads.dump();
  for (auto& h : reads[0]["headers"]) {
    std::string name = h[0];
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(name, "authorization") << reads.dump();
  }

  // The system's PDF application was started with the saved file.
  // The viewer script creates its log before it writes the line.
  ASSERT_TRUE(eventually([&] { return read_file(home_ / "opened.log").ends_with('\n'); }, 20s)) << log();
  EXPECT_EQ(read_file(home_ / "opened.log"), saved.string() + "\n");
  // The dialog says so ("ダウンロードが開始されました" in green).
  EXPECT_TRUE(eventually([&] { return whole().find({kSuccess}).count >= 40; }, 10s, 100ms));
  screenshot("export-real-downloaded.png");
  EXPECT_EQ(app.stop(SIGTERM, 30s), 0);
}

}  // namespace
