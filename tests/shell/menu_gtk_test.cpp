// The application menu bar as GTK builds it: what a user sees in each submenu,
// the accelerators GTK dispatches, and what each item calls.
#include "shell/menu_gtk.h"

#include "gtk_menu_walk.h"
#include "shell/menu.h"
#include "x_server.h"

#include <webkit2/webkit2.h>
#include <gdk/gdkx.h>

#include <map>
#include <string>
#include <vector>

namespace tessaran::shell {
namespace {

using testing::children;
using testing::label_of;
using testing::labels_of;
using testing::pump_until;
using testing::XServer;
using testing::xdotool;
using namespace std::chrono_literals;

struct Built {
  MenuBarWidgets widgets;
  std::vector<std::string> chosen, standard;
};

struct AccelCase {
  guint key;
  int mods;
  const char* id;
};
constexpr int kCtrl = GDK_CONTROL_MASK;
const AccelCase kAccelerators[] = {
    {GDK_KEY_comma, kCtrl, "settings"},        {GDK_KEY_q, kCtrl, "app_quit"},
    {GDK_KEY_n, kCtrl, "new_recording"},       {GDK_KEY_n, kCtrl | GDK_SHIFT_MASK, "new_translation"},
    {GDK_KEY_o, kCtrl, "import_audio"},        {GDK_KEY_w, kCtrl, "close_pane"},
    {GDK_KEY_s, kCtrl, "toggle_sidebar"},      {GDK_KEY_k, kCtrl, "search"},
    {GDK_KEY_1, kCtrl, "nav_home"},            {GDK_KEY_2, kCtrl, "nav_sessions"},
    {GDK_KEY_3, kCtrl, "nav_ai"},              {GDK_KEY_4, kCtrl, "nav_calendar"},
    {GDK_KEY_5, kCtrl, "nav_insights"},        {GDK_KEY_6, kCtrl, "nav_todo"},
    {GDK_KEY_7, kCtrl, "nav_import"},          {GDK_KEY_slash, kCtrl, "help_tutorial"},
};

class MenuBarGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "needs Xvfb";
  }
  // Builds `menu` into a window, as the shell does for `main`.
  std::optional<std::string> build(const std::vector<Submenu>& menu) {
    auto result = build_menu_bar(
        menu, [this](const std::string& a) { built_.standard.push_back(a); },
        [this](const std::string& id) { built_.chosen.push_back(id); });
    if (!result) return result.error();
    built_.widgets = result.value();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window_), built_.widgets.bar);
    attach_accelerators(GTK_WINDOW(window_), built_.widgets);
    gtk_widget_show_all(window_);
    return std::nullopt;
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }
  // The menu over a web view showing `html`, as the shell builds the main window,
  // focused once the page's title reads `ready`; nothing when it does not.
  WebKitWebView* build_with_page(const char* html, const std::string& ready) {
    auto result = build_menu_bar(
        app_menu_model(), [this](const std::string& a) { built_.standard.push_back(a); },
        [this](const std::string& id) { built_.chosen.push_back(id); });
    if (!result) return nullptr;
    built_.widgets = result.value();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_box_pack_start(GTK_BOX(box), built_.widgets.bar, FALSE, FALSE, 0);
    GtkWidget* view = webkit_web_view_new();
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    attach_accelerators(GTK_WINDOW(window_), built_.widgets);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
    gtk_widget_show_all(window_);
    if (!pump_until([&] { return title_of(WEBKIT_WEB_VIEW(view)) == ready; }, 60s)) return nullptr;
    gtk_widget_grab_focus(view);
    const std::string xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window_)));
    if (!xdotool("windowfocus --sync " + xid)) return nullptr;
    pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_)); }, 5s);
    return WEBKIT_WEB_VIEW(view);
  }
  static std::string title_of(WebKitWebView* view) {
    const char* t = webkit_web_view_get_title(view);
    return std::string(t ? t : "");
  }
  Built built_;
  GtkWidget* window_ = nullptr;
};

TEST_F(MenuBarGtk, ShowsTheSubmenusWithoutTheItemsOfOtherPlatforms) {
  ASSERT_EQ(build(app_menu_model()), std::nullopt);
  std::vector<std::pair<std::string, std::vector<std::string>>> shown;
  for (GtkWidget* top : children(built_.widgets.bar))
    shown.emplace_back(label_of(top), labels_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))));
  // Services, hide, hide others and show all exist elsewhere only; no separator
  // is left doubled by their absence.
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"Tessaran Desktop", {"Tessaran Desktopについて", "—", "設定...", "—", "Tessaran Desktopを終了"}},
      {"ファイル", {"新規録音", "新規翻訳録音", "—", "音声ファイルを読み込む", "—", "パネルを閉じる"}},
      {"編集", {"取り消す", "やり直す", "—", "カット", "コピー", "ペースト", "すべてを選択"}},
      {"表示", {"サイドバーを切替", "検索...", "—", "ホーム", "セッション", "AI", "カレンダー", "インサイト", "TODO", "インポート"}},
      {"ウィンドウ", {"しまう", "拡大/縮小", "—", "フルスクリーン"}},
      {"ヘルプ", {"使い方ガイド", "キーボードショートカット", "—", "サポート・お問い合わせ", "フィードバックを送る", "—",
                  "Tessaran Desktopについて"}},
  };
  EXPECT_EQ(shown, want);
}

// Every accelerator is dispatched by GTK to its item: Ctrl stands for CmdOrCtrl.
TEST_F(MenuBarGtk, EachAcceleratorActivatesItsItem) {
  ASSERT_EQ(build(app_menu_model()), std::nullopt);
  for (const AccelCase& c : kAccelerators) {
    SCOPED_TRACE(c.id);
    built_.chosen.clear();
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), c.key, GdkModifierType(c.mods)));
    EXPECT_EQ(built_.chosen, std::vector<std::string>{c.id});
  }
  // Keys without a menu entry reach nothing.
  built_.chosen.clear();
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_s, GdkModifierType(kCtrl | GDK_SHIFT_MASK)));
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_q, GdkModifierType(0)));
  EXPECT_TRUE(built_.chosen.empty());
  EXPECT_TRUE(built_.standard.empty());
}

// While the page shows a dialog the menu is held: no accelerator but quitting acts,
// and the items show greyed (a click reaches none); released, every key works again.
TEST_F(MenuBarGtk, AHeldMenuActsOnlyOnQuitting) {
  ASSERT_EQ(build(app_menu_model()), std::nullopt);
  hold_menu(built_.widgets, true);
  for (const AccelCase& c : kAccelerators) {
    SCOPED_TRACE(c.id);
    built_.chosen.clear();
    gtk_accel_groups_activate(G_OBJECT(window_), c.key, GdkModifierType(c.mods));
    EXPECT_EQ(built_.chosen, std::string(c.id) == "app_quit" ? std::vector<std::string>{"app_quit"} : std::vector<std::string>{});
  }
  for (const auto& [id, item] : built_.widgets.own) EXPECT_EQ(gtk_widget_is_sensitive(item), id == "app_quit") << id;
  hold_menu(built_.widgets, false);
  for (const AccelCase& c : kAccelerators) {
    SCOPED_TRACE(c.id);
    built_.chosen.clear();
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), c.key, GdkModifierType(c.mods)));
    EXPECT_EQ(built_.chosen, std::vector<std::string>{c.id});
  }
}

TEST_F(MenuBarGtk, OwnItemsCarryTheirIdAndStandardItemsTheirAction) {
  ASSERT_EQ(build(app_menu_model()), std::nullopt);
  std::map<std::string, GtkWidget*> by_label;
  for (GtkWidget* top : children(built_.widgets.bar))
    for (GtkWidget* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))))
      by_label.emplace(label_of(top) + "/" + label_of(item), item);
  struct Case {
    const char* path;
    std::vector<std::string> chosen, standard;
  };
  const Case cases[] = {
      {"ファイル/新規翻訳録音", {"new_translation"}, {}},
      {"ヘルプ/キーボードショートカット", {"help_shortcuts"}, {}},
      {"ヘルプ/Tessaran Desktopについて", {"help_about"}, {}},
      {"Tessaran Desktop/Tessaran Desktopについて", {}, {"about"}},
      {"編集/取り消す", {}, {"undo"}},
      {"編集/すべてを選択", {}, {"select_all"}},
      {"ウィンドウ/しまう", {}, {"minimize"}},
      {"ウィンドウ/拡大/縮小", {}, {"maximize"}},
      {"ウィンドウ/フルスクリーン", {}, {"fullscreen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(by_label.count(c.path));
    built_.chosen.clear(), built_.standard.clear();
    gtk_menu_item_activate(GTK_MENU_ITEM(by_label[c.path]));
    EXPECT_EQ(built_.chosen, c.chosen);
    EXPECT_EQ(built_.standard, c.standard);
  }
}

TEST_F(MenuBarGtk, AnEntryThatCannotBeBuiltIsTheError) {
  using K = MenuEntry::Kind;
  struct Case {
    MenuEntry entry;
    const char* error;
  };
  const Case cases[] = {
      {{K::Own, "odd", "変", "CmdOrCtrl+Nope"}, "invalid accelerator CmdOrCtrl+Nope of menu item odd"},
      {{K::Own, "odd", "変", "Hyper+K"}, "invalid accelerator Hyper+K of menu item odd"},
      {{K::Standard, "teleport", "転送", {}}, "unknown standard menu item teleport"},
      {{K::Own, "", "名無し", {}}, "menu item 名無し has no id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<Submenu> menu = {{"ファイル", {{K::Own, "new_recording", "新規録音", "CmdOrCtrl+N"}, c.entry}}};
    EXPECT_EQ(build(menu), std::optional<std::string>(c.error));
  }
}

// The menu's accelerators behind a web view, as the shell attaches them: a key the
// page takes (the memo's Ctrl+S) is the page's alone; a key it leaves alone still
// reaches the menu. The page takes Ctrl+S only while its notes field has the focus,
// and Ctrl+K takes that focus away.
TEST_F(MenuBarGtk, ThePageGetsItsKeysBeforeTheMenu) {
  WebKitWebView* view = build_with_page(R"(<textarea id="memo" autofocus></textarea><script>
    let saves = 0, seen = [];
    const memo = document.getElementById('memo');
    const show = () => (document.title = `saves=${saves} seen=${seen.join(',')} notes=${memo.value}`);
    addEventListener('keydown', (e) => {
      if (!e.ctrlKey || e.key === 'Control') return;
      seen.push(e.key);
      if (e.key === 's' && document.activeElement === memo) e.preventDefault(), saves++;
      if (e.key === 'k') memo.blur();
      show();
    });
    memo.addEventListener('input', show);
    memo.focus();
    show();
  </script>)", "saves=0 seen= notes=");
  ASSERT_TRUE(view);
  auto title = [&] { return title_of(view); };

  struct Step {
    const char* keys;
    const char* title;
    std::vector<std::string> chosen;
  };
  const Step steps[] = {
      {"ctrl+s", "saves=1 seen=s notes=", {}},
      {"a", "saves=1 seen=s notes=a", {}},
      {"ctrl+k", "saves=1 seen=s,k notes=a", {"search"}},
      {"ctrl+s", "saves=1 seen=s,k,s notes=a", {"toggle_sidebar"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.keys);
    built_.chosen.clear();
    ASSERT_TRUE(xdotool(std::string("key --clearmodifiers ") + s.keys));
    EXPECT_TRUE(pump_until([&] { return title() == s.title; }, 10s)) << title();
    // A key the page left alone comes back to the window once the page has answered.
    pump_until([&] { return built_.chosen.size() >= s.chosen.size() && !g_main_context_pending(nullptr); }, 2s);
    EXPECT_EQ(built_.chosen, s.chosen);
  }
  detach_accelerators(GTK_WINDOW(window_), built_.widgets);
}

// A page whose script is busy never answers for a key: Ctrl+Q quits all the same,
// while the other accelerators keep waiting for the page.
TEST_F(MenuBarGtk, QuittingByKeyWorksWhileThePageIsBusy) {
  WebKitWebView* view = build_with_page(R"(<script>
    addEventListener('keydown', (e) => {
      if (e.key !== 'b') return;
      document.title = 'busy';
      setTimeout(() => { for (;;) {} }, 200);
    });
    document.title = 'ready';
  </script>)", "ready");
  ASSERT_TRUE(view);
  ASSERT_TRUE(xdotool("key --clearmodifiers b"));
  ASSERT_TRUE(pump_until([&] { return title_of(view) == "busy"; }, 10s)) << title_of(view);
  pump_until([] { return false; }, 1s);  // the loop has begun
  built_.chosen.clear();
  ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+n"));
  ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+q"));
  EXPECT_TRUE(pump_until([&] { return !built_.chosen.empty(); }, 10s));
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(built_.chosen, std::vector<std::string>{"app_quit"});
  webkit_web_view_terminate_web_process(view);
  detach_accelerators(GTK_WINDOW(window_), built_.widgets);
}

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

}  // namespace
}  // namespace tessaran::shell
