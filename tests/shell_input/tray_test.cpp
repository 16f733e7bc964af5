/*
 * Compares the tray menu with a literal list of kind, id and label, order included. Separators
 * count as entries: eleven own entries and four separators make the fifteen.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

namespace tessaran::shell {
namespace {

TEST(TrayMenu, EntriesAreTheFifteenOfTheTrayInOrder) {
  using K = MenuEntry::Kind;
  std::vector<std::tuple<K, std::string, std::string>> got;
  for (auto& e : tray_menu_model()) {
    // Accelerators are checked here because the compared tuples leave them out; a failure names
    // the entry's id, and the loop goes on to the rest.
    EXPECT_TRUE(e.accelerator.empty()) << e.id;
    got.emplace_back(e.kind, e.id, e.label);
  }
  const std::vector<std::tuple<K, std::string, std::string>> want = {
      {K::Own, "tray_record", "録音開始"},
      {K::Own, "tray_stop", "録音停止"},
      {K::Separator, "", ""},
      {K::Own, "tray_show", "オーバーレイを表示"},
      {K::Own, "tray_fold", "オーバーレイを折りたたむ"},
      {K::Own, "tray_shield", "画面共有から非表示"},
      {K::Separator, "", ""},
      {K::Own, "tray_main", "メインウィンドウを表示"},
      {K::Own, "tray_sessions", "セッション一覧"},
      {K::Own, "tray_ai", "AIチャット"},
      {K::Own, "tray_todo", "TODO"},
      {K::Separator, "", ""},
      {K::Own, "tray_settings", "設定"},
      {K::Separator, "", ""},
      {K::Own, "tray_quit", "Tessaran Desktopを終了"},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tessaran::shell
