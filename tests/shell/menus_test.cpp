// Shortcuts, tray menu and application menu against the fake shell.
#include "shell/hotkeys.h"
#include "shell/menu.h"
#include "shell/setup.h"
#include "shell/tray.h"

#include "fakes/fake_app.h"
#include "support/log.h"

#include <gtest/gtest.h>

namespace tessaran::shell {
namespace {

using testing::FakeApp;
using Events = std::vector<std::pair<std::string, nlohmann::json>>;

// The module name passed with the log checks, so that a line counts only together with the place
// it is logged under.
constexpr const char* kLib = "tessaran_desktop_lib";

// Reduces the recorded events to name and payload pairs in the order they were emitted, so one
// EXPECT_EQ checks names, payloads and order together. The target is dropped from the pair, so it
// is checked here; as an EXPECT it reports a wrong one and still returns the full list.
Events events_of(FakeApp& app) {
  Events out;
  for (auto& e : app.events()) {
    EXPECT_EQ(e.target, "") << e.event;  // everything goes to every window
    out.emplace_back(e.event, e.payload);
  }
  return out;
}

// Builds an app that has just the windows asked for, which lets a test see what an action does
// when one is absent. The tests that need both windows and no choice use a default FakeApp
// instead.
std::shared_ptr<FakeApp> app_with(bool main, bool overlay) {
  std::vector<std::string> labels;
  if (main) labels.push_back("main");
  if (overlay) labels.push_back("overlay");
  return std::make_shared<FakeApp>(labels);
}

// A menu entry as one comparable value.
struct Row {
  // For a standard entry `id` holds the action name, and an empty `accelerator` means the entry
  // has none.
  MenuEntry::Kind kind;
  std::string id, label, accelerator;
  // Compares all four fields, so whole vectors of rows can be compared and a changed label fails
  // just as a changed id does.
  bool operator==(const Row&) const = default;
};
// Leaving out `acc` is a claim too: the row then equals only an entry whose accelerator text is
// empty.
Row own(std::string id, std::string label, std::string acc = {}) { return {MenuEntry::Kind::Own, id, label, acc}; }
// The accelerator is fixed as empty, so a standard entry that gained one in the model would no
// longer match its row.
Row standard(std::string action, std::string label) { return {MenuEntry::Kind::Standard, action, label, {}}; }
// A separator matches only when its id, label and accelerator are all empty.
Row sep() { return {MenuEntry::Kind::Separator, {}, {}, {}}; }
// GoogleTest finds this by argument lookup and uses it when a comparison fails. Without it a row
// would be printed as raw bytes; with it a separator reads as its kind number followed by three
// colons.
void PrintTo(const Row& r, std::ostream* os) { *os << int(r.kind) << ":" << r.id << ":" << r.label << ":" << r.accelerator; }

// Copies the four compared fields and keeps the order, so a moved entry shows up as a difference.
std::vector<Row> rows_of(const std::vector<MenuEntry>& entries) {
  std::vector<Row> rows;
  for (auto& e : entries) rows.push_back({e.kind, e.id, e.label, e.accelerator});
  return rows;
}

TEST(Accelerator, ParsesTheMenuTexts) {
  // Sets the members by name, and wraps the result in an optional so that it has the same type as
  // a parsed text, or as the nullopt of a refused one.
  auto acc = [](bool ctrl, bool shift, bool alt, const char* key) {
    Accelerator a;
    a.ctrl = ctrl, a.shift = shift, a.alt = alt, a.key = key;
    return std::optional<Accelerator>(a);
  };
  // Key names come out in GDK's spelling: "," becomes "comma", "Q" becomes "q" and "Space" becomes
  // "space", while "F5" keeps its capital. The plus sign is both separator and key: "Ctrl++" is
  // Ctrl with "plus", but "Ctrl+" names no key and is refused, as are an unknown modifier, an
  // unknown key and an empty text.
  const std::pair<const char*, std::optional<Accelerator>> cases[] = {
      {"CmdOrCtrl+,", acc(true, false, false, "comma")},
      {"CmdOrCtrl+Q", acc(true, false, false, "q")},
      {"CmdOrCtrl+Shift+N", acc(true, true, false, "n")},
      {"CmdOrCtrl+Ctrl+S", acc(true, false, false, "s")},  // Ctrl twice is Ctrl
      {"CmdOrCtrl+7", acc(true, false, false, "7")},
      {"CmdOrCtrl+/", acc(true, false, false, "slash")},
      {"CommandOrControl+K", acc(true, false, false, "k")},
      {"Alt+Space", acc(false, false, true, "space")},
      {"Alt+Shift+Space", acc(false, true, true, "space")},
      {"Alt+Shift+S", acc(false, true, true, "s")},
      {"Ctrl+F5", acc(true, false, false, "F5")},
      {"Ctrl++", acc(true, false, false, "plus")},
      {"Hyper+A", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+NoSuchKey", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& [text, want] : cases) EXPECT_EQ(parse_accelerator(text), want) << text;
}

TEST(AppMenu, TheSixSubmenusWithTheirEntriesInOrderAndParsableAccelerators) {
  // This is the model before a platform drops anything, so services, hide, hide others and show
  // all are listed here although the GTK menu bar does not show them. Accelerators are compared as
  // written: "CmdOrCtrl+Ctrl+S" has to keep both modifiers in the model, even though it parses to
  // a single Ctrl.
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
    got.emplace_back(sub.title, rows_of(sub.entries));
    for (auto& e : sub.entries) {
      // An empty text means no accelerator, and parse_accelerator refuses an empty text, so such
      // entries have to be passed over.
      if (!e.accelerator.empty()) {
        EXPECT_TRUE(parse_accelerator(e.accelerator)) << e.accelerator;
      }
    }
  }
  EXPECT_EQ(got, want);
}

// Calls the handler directly, without set-up, so the events seen come from the press alone.
TEST(GlobalShortcut, EachPressEmitsItsEventsInOrder) {
  struct Case {
    // Position in global_shortcuts(). Reordering that list changes which action each row below
    // tests.
    size_t index;
    bool main, overlay;
    Events events;
    std::vector<std::string> overlay_ops;
    const char* log;
  };
  // Index 4 is left to the next test because it depends on state kept between presses. Two rows
  // show what an absent window changes: without the overlay, index 0 sends the same two events but
  // shows nothing; without the main window, index 2 sends its global-shortcut event and drops the
  // menu-event.
  const Case cases[] = {
      {0, true, true, {{"global-shortcut", "toggle-overlay"}, {"overlay-set-mode", "compact"}}, {"show"},
       "[shortcut] ⌥Space: toggle overlay"},
      {0, true, false, {{"global-shortcut", "toggle-overlay"}, {"overlay-set-mode", "compact"}}, {},
       "[shortcut] ⌥Space: toggle overlay"},
      {1, true, true, {{"global-shortcut", "fold-unfold"}, {"overlay-set-mode", "folded"}}, {},
       "[shortcut] ⌥⇧Space: fold overlay"},
      {2, true, true, {{"global-shortcut", "toggle-recording"}, {"menu-event", "toggle_recording"}}, {},
       "[shortcut] ⌥R: toggle recording"},
      {2, false, true, {{"global-shortcut", "toggle-recording"}}, {}, "[shortcut] ⌥R: toggle recording"},
      {3, true, true, {{"global-shortcut", "toggle-transcript"}, {"overlay-set-mode", "expanded"}}, {},
       "[shortcut] ⌥T: toggle transcript"},
      {5, true, true, {{"global-shortcut", "toggle-shield"}}, {}, "[shortcut] ⌥⇧S: toggle shield"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << global_shortcuts()[c.index] << " main=" << c.main << " overlay=" << c.overlay);
    auto app = app_with(c.main, c.overlay);
    log::testing::Capture logs;
    bool passthrough = false;
    on_global_shortcut(*app, c.index, passthrough);
    EXPECT_EQ(events_of(*app), c.events);
    // The overlay's operations can be read only where app_with created that window.
    if (c.overlay) {
      EXPECT_EQ(app->window("overlay")->ops, c.overlay_ops);
    }
    EXPECT_TRUE(logs.contains(c.log, kLib));
    // None of the listed indexes may touch the flag, which started as false.
    EXPECT_FALSE(passthrough);
  }
}

// Goes through set-up, so the flag has to live on between presses: the first press turns false
// into true and sends true, the second turns it back and sends false.
TEST(GlobalShortcut, AltPFlipsThePassthroughFlag) {
  auto app = std::make_shared<FakeApp>();
  // setup_app returns an error text or nothing, so a false result means that it succeeded.
  ASSERT_FALSE(setup_app(*app));
  // press_hotkey(4) stands for Alt+P only if the shortcuts were registered in the order of
  // global_shortcuts().
  EXPECT_EQ(app->hotkeys, global_shortcuts());
  log::testing::Capture logs;
  app->clear();
  app->press_hotkey(4);
  app->press_hotkey(4);
  EXPECT_EQ(events_of(*app), (Events{{"overlay-set-passthrough", true}, {"overlay-set-passthrough", false}}));
  EXPECT_TRUE(logs.contains("[shortcut] ⌥P: passthrough = true", kLib));
  EXPECT_TRUE(logs.contains("[shortcut] ⌥P: passthrough = false", kLib));
}

// A shortcut held by another program must not stop the start: the error goes to the log and not
// into setup_app's result, and the tray menu and all six submenus are still built.
TEST(GlobalShortcut, RegistrationFailureIsOneWarningAndSetUpGoesOn) {
  auto app = std::make_shared<FakeApp>();
  app->fail_hotkeys = "Alt+T is already taken by another program";
  log::testing::Capture logs;
  EXPECT_FALSE(setup_app(*app));
  EXPECT_TRUE(logs.contains("[shortcuts] Failed to register global shortcuts: Alt+T is already taken by another program", kLib));
  EXPECT_FALSE(logs.contains("[shortcuts] Global shortcuts registered"));
  EXPECT_FALSE(app->tray_menu.empty());
  EXPECT_EQ(app->app_menu.size(), 6u);
}

// The pages read what the registration came to: its error, or nothing to say.
TEST(GlobalShortcut, TheRegistrationsOutcomeStaysForThePages) {
  // The outcome has three states: nullopt before set-up has run, an empty string once registration
  // succeeded, and the error text once it failed. A page can thus tell "not known yet" from "no
  // error".
  for (std::optional<std::string> failure : {std::optional<std::string>(), std::optional<std::string>("Alt+T は他のアプリが使用中です")}) {
    auto app = std::make_shared<FakeApp>();
    EXPECT_EQ(app->hotkeys_outcome(), std::nullopt);
    app->fail_hotkeys = failure;
    ASSERT_FALSE(setup_app(*app));
    EXPECT_EQ(app->hotkeys_outcome(), failure.value_or(""));
  }
}

// No tray entry has an accelerator.
TEST(TrayMenu, EntriesAreTheFifteenOfTheTrayInOrder) {
  // Fifteen counts the separators too: eleven items and four separators. The same number is
  // expected of the built tray menu further down.
  const std::vector<Row> want = {
      own("tray_record", "録音開始"),
      own("tray_stop", "録音停止"),
      sep(),
      own("tray_show", "オーバーレイを表示"),
      own("tray_fold", "オーバーレイを折りたたむ"),
      own("tray_shield", "画面共有から非表示"),
      sep(),
      own("tray_main", "メインウィンドウを表示"),
      own("tray_sessions", "セッション一覧"),
      own("tray_ai", "AIチャット"),
      own("tray_todo", "TODO"),
      sep(),
      own("tray_settings", "設定"),
      sep(),
      own("tray_quit", "Tessaran Desktopを終了"),
  };
  EXPECT_EQ(rows_of(tray_menu_model()), want);
}

TEST(TrayMenu, EachChoiceActsAsItsRowSays) {
  struct Case {
    const char* id;
    bool main, overlay;
    Events events;
    std::vector<std::string> main_ops, overlay_ops;
  };
  // Start and stop send the same toggle event. What an absent window does differs by row:
  // tray_show still sends its mode event without an overlay, whereas tray_record and tray_sessions
  // send nothing without a main window. Rows that open a page show and focus the main window. An
  // id that is not known has no effect at all.
  const Case cases[] = {
      {"tray_record", true, true, {{"menu-event", "toggle_recording"}}, {}, {}},
      {"tray_stop", true, true, {{"menu-event", "toggle_recording"}}, {}, {}},
      {"tray_record", false, true, {}, {}, {}},
      {"tray_show", true, true, {{"overlay-set-mode", "compact"}}, {}, {"show", "always_on_top:true"}},
      {"tray_show", true, false, {{"overlay-set-mode", "compact"}}, {}, {}},
      {"tray_fold", true, true, {{"overlay-set-mode", "folded"}}, {}, {}},
      {"tray_shield", true, true, {{"global-shortcut", "toggle-shield"}}, {}, {}},
      {"tray_main", true, true, {}, {"show", "set_focus"}, {}},
      {"tray_sessions", true, true, {{"menu-event", "nav_sessions"}}, {"show", "set_focus"}, {}},
      {"tray_sessions", false, true, {}, {}, {}},
      {"tray_ai", true, true, {{"menu-event", "nav_ai"}}, {"show", "set_focus"}, {}},
      {"tray_todo", true, true, {{"menu-event", "nav_todo"}}, {"show", "set_focus"}, {}},
      {"tray_settings", true, true, {{"menu-event", "settings"}}, {"show", "set_focus"}, {}},
      {"app_quit", true, true, {{"overlay-set-mode", "hidden"}}, {"hide"}, {"hide"}},
      {"app_quit", true, false, {}, {"hide"}, {}},
      {"tray_unknown", true, true, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " main=" << c.main << " overlay=" << c.overlay);
    auto app = app_with(c.main, c.overlay);
    log::testing::Capture logs;
    on_tray_menu_event(*app, c.id);
    EXPECT_EQ(events_of(*app), c.events);
    if (c.main) {
      EXPECT_EQ(app->window("main")->ops, c.main_ops);
    }
    if (c.overlay) {
      EXPECT_EQ(app->window("overlay")->ops, c.overlay_ops);
    }
    // Compares two booleans, so the line has to appear for app_quit and has to be absent for every
    // other id.
    EXPECT_EQ(logs.contains("[menu] Cmd+Q: windows hidden, app stays in menu bar", kLib), std::string(c.id) == "app_quit");
    // Even app_quit only hides the windows here, so no exit code may be set.
    EXPECT_FALSE(app->exit_code());
  }
  // Kept out of the table because every row there expects no exit code, while this choice ends the
  // program with 0.
  auto app = std::make_shared<FakeApp>();
  on_tray_menu_event(*app, "tray_quit");
  EXPECT_EQ(app->exit_code(), 0);
}

TEST(MenuEvents, EveryChoiceReachesThePagesAfterTheTrayListener) {
  auto app = std::make_shared<FakeApp>();
  log::testing::Capture logs;
  ASSERT_FALSE(setup_app(*app));
  EXPECT_TRUE(logs.contains("[tray] Menu bar tray icon created", kLib));
  // The application menu belongs to the main window alone, and the overlay has its own taken away.
  EXPECT_EQ(app->menu_windows, std::vector<std::string>{"main"});
  EXPECT_EQ(app->menu_removed, std::vector<std::string>{"overlay"});
  EXPECT_EQ(app->tray_menu.size(), 15u);
  EXPECT_EQ(app->tooltips(), std::vector<std::string>{"Tessaran Desktop"});

  struct Case {
    const char* id;
    Events events;
  };
  // One choice passes through two listeners. For tray_sessions the tray listener sends
  // nav_sessions first, then the general one forwards the raw id. An id the tray listener does not
  // handle, such as new_translation, is forwarded once. The row order matters: tray_sessions shows
  // the main window, so app_quit has to come after it for the visibility checks below to hold.
  const Case cases[] = {
      {"new_translation", {{"menu-event", "new_translation"}}},
      {"tray_sessions", {{"menu-event", "nav_sessions"}, {"menu-event", "tray_sessions"}}},
      {"app_quit", {{"overlay-set-mode", "hidden"}, {"menu-event", "app_quit"}}},
      {"tray_quit", {{"menu-event", "tray_quit"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    app->clear();
    app->choose_menu(c.id);
    EXPECT_EQ(events_of(*app), c.events);
  }
  EXPECT_FALSE(app->window("main")->visible);  // app_quit hid both
  EXPECT_FALSE(app->window("overlay")->visible);
  EXPECT_EQ(app->exit_code(), 0);  // tray_quit

  // Forwarding is meant for the main window's page, so without that window nothing is sent, even
  // though an overlay exists.
  auto no_main = app_with(false, true);
  forward_menu_event(*no_main, "settings");
  EXPECT_TRUE(no_main->events().empty());
}

// A tray icon that no tray host shows counts as none: the menu's quit ends the
// program at once instead of hiding windows that nothing could bring back.
TEST(MenuEvents, WithoutATrayQuitAndClosingMainEndTheProgram) {
  // Covers both ways of having no usable tray: creating the icon fails, or it is created but no
  // host shows it. Only the first leaves a warning in the log.
  for (bool tray_failed : {true, false}) {
    SCOPED_TRACE(tray_failed ? "no tray icon" : "icon no host shows");
    auto app = std::make_shared<FakeApp>();
    if (tray_failed) {
      app->fail_tray = "no tray facility";
    } else {
      app->tray_shown = false;
    }
    log::testing::Capture logs;
    ASSERT_FALSE(setup_app(*app));
    EXPECT_EQ(logs.contains("[tray] Failed to create tray icon: no tray facility", kLib), tray_failed);
    app->clear();
    app->choose_menu("app_quit");
    // Only the forwarded choice is sent. The overlay-set-mode event that goes with hiding must be
    // absent, and both windows stay visible.
    EXPECT_EQ(events_of(*app), (Events{{"menu-event", "app_quit"}}));
    EXPECT_TRUE(app->window("main")->visible);
    EXPECT_TRUE(app->window("overlay")->visible);
    EXPECT_FALSE(logs.contains("[menu] Cmd+Q"));
    EXPECT_FALSE(logs.contains("app stays in menu bar"));
    EXPECT_EQ(app->exit_code(), 0);
  }
  // Uses a fresh app because those in the loop already have an exit code, which would hide whether
  // closing the main window sets one.
  auto app = std::make_shared<FakeApp>();
  app->tray_shown = false;
  ASSERT_FALSE(setup_app(*app));
  EXPECT_TRUE(on_close_requested(*app, "main"));
  EXPECT_EQ(app->exit_code(), 0);
}

// Unlike a failed shortcut registration or tray icon, a menu that cannot be built ends set-up, and
// its error text is returned unchanged.
TEST(AppMenu, BuildFailureEndsSetUp) {
  auto app = std::make_shared<FakeApp>();
  app->fail_menu = "invalid accelerator";
  EXPECT_EQ(setup_app(*app), std::optional<std::string>("invalid accelerator"));
}

}  // namespace
}  // namespace tessaran::shell
