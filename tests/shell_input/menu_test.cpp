/*
 * Checks the application menu in two ways: its content against a literal table, and the effect of
 * its quit entry when no tray icon is shown. The first test flattens what app_menu_model() returns
 * into rows and compares titles, entries and order in one step, so a change to the menu's wording,
 * ids or shortcuts has to be made in the table too. The second drives a FakeApp through setup_app
 * and choose_menu, then reads the exit code, events, windows and log.
 */
#include "shell/menu.h"

#include "fakes/fake_app.h"
#include "shell/setup.h"
#include "support/log.h"

#include <gtest/gtest.h>

namespace tessaran::shell {
namespace {

using testing::FakeApp;
using K = MenuEntry::Kind;

// One menu entry reduced to the four values compared here; the defaulted equality covers them all,
// so a difference in any one fails the test.
struct Row {
  K kind;
  std::string id, label, accelerator;
  bool operator==(const Row&) const = default;
};
Row own(std::string id, std::string label, std::string acc = {}) { return {K::Own, id, label, acc}; }
// The accelerator stays empty, so a standard entry that carries one in the model does not match.
Row standard(std::string action, std::string label) { return {K::Standard, action, label, {}}; }
Row sep() { return {K::Separator, {}, {}, {}}; }
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, for example
// "search:検索...:CmdOrCtrl+K" after the kind's number.
void PrintTo(const Row& r, std::ostream* os) { *os << int(r.kind) << ":" << r.id << ":" << r.label << ":" << r.accelerator; }

TEST(AppMenu, TheSixSubmenusWithTheirEntriesInOrder) {
  const std::vector<std::pair<std::string, std::vector<Row>>> want = {
      {"Tessaran Desktop",
       {standard("about", "Tessaran Desktopについて"), sep(), own("settings", "設定...", "CmdOrCtrl+,"), sep(),
        standard("services", "サービス"), sep(), standard("hide", "Tessaran Desktopを隠す"),
        standard("hide_others", "ほかを隠す"), standard("show_all", "すべてを表示"), sep(),
        own("app_quit", "Tessaran Desktopを終了", "CmdOrCtrl+Q")}},
      {"ファイル",
       {own("new_recording", "新規録音", "CmdOrCtrl+N"), own("new_translation", "新規翻訳録音", "CmdOrCtrl+Shift+N"), sep(),
        own("import_audio", "音声ファイルを読み込む", "CmdOrCtrl+O"), sep(), own("close_pane", "パネルを閉じる", "CmdOrCtrl+W")}},
      {"編集",
       {standard("undo", "取り消す"), standard("redo", "やり直す"), sep(), standard("cut", "カット"),
        standard("copy", "コピー"), standard("paste", "ペースト"), standard("select_all", "すべてを選択")}},
      {"表示",
       {own("toggle_sidebar", "サイドバーを切替", "CmdOrCtrl+Ctrl+S"), own("search", "検索...", "CmdOrCtrl+K"), sep(),
        own("nav_home", "ホーム", "CmdOrCtrl+1"), own("nav_sessions", "セッション", "CmdOrCtrl+2"),
        own("nav_ai", "AI", "CmdOrCtrl+3"), own("nav_calendar", "カレンダー", "CmdOrCtrl+4"),
        own("nav_insights", "インサイト", "CmdOrCtrl+5"), own("nav_todo", "TODO", "CmdOrCtrl+6"),
        own("nav_import", "インポート", "CmdOrCtrl+7")}},
      {"ウィンドウ", {standard("minimize", "しまう"), standard("maximize", "拡大/縮小"), sep(), standard("fullscreen", "フルスクリーン")}},
      {"ヘルプ",
       {own("help_tutorial", "使い方ガイド", "CmdOrCtrl+/"), own("help_shortcuts", "キーボードショートカット"), sep(),
        own("help_support", "サポート・お問い合わせ"), own("help_feedback", "フィードバックを送る"), sep(),
        own("help_about", "Tessaran Desktopについて")}},
  };
  std::vector<std::pair<std::string, std::vector<Row>>> got;
  for (auto& sub : app_menu_model()) {
    std::vector<Row> rows;
    for (auto& e : sub.entries) rows.push_back({e.kind, e.id, e.label, e.accelerator});
    got.emplace_back(sub.title, rows);
  }
  EXPECT_EQ(got, want);
}

// An icon that no tray host shows counts as no icon: the menu's quit ends the
// program at once instead of hiding windows that nothing could bring back.
TEST(MenuBus, WithoutATrayHostQuitEndsTheProgramWithoutHiding) {
  // The tray state is set before setup_app runs, and setup must succeed before the quit is tried.
  FakeApp app;
  app.tray_shown = false;
  ASSERT_EQ(setup_app(app), std::nullopt);
  app.clear();
  log::testing::Capture logs;
  app.choose_menu("app_quit");
  EXPECT_EQ(app.exit_code(), 0);
  // One event in total, and the next line shows it is the menu-event, so quitting emitted nothing
  // else.
  EXPECT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events_named("menu-event").size(), 1u);
  EXPECT_TRUE(app.window("main")->visible);
  EXPECT_TRUE(app.window("overlay")->visible);
  EXPECT_FALSE(logs.contains("app stays in menu bar"));
}

}  // namespace
}  // namespace tessaran::shell
