/*
 * Holds the menu bar as plain data, parses accelerator texts and passes menu choices on to the
 * pages. The toolkit side turns the model into widgets, using the parser here for the key texts.
 * Installing builds the bar first, then gives it to the main window and takes it from the overlay,
 * and last adds the listener through which a chosen id goes out as a menu event.
 */
#include "shell/menu.h"

#include <cctype>

namespace tessaran::shell {
namespace {

MenuEntry own(std::string id, std::string label, std::string accelerator = {}) {
  return {MenuEntry::Kind::Own, std::move(id), std::move(label), std::move(accelerator)};
}
// The action takes the place of the id, so one field identifies both kinds of entry.
MenuEntry standard(std::string action, std::string label) {
  return {MenuEntry::Kind::Standard, std::move(action), std::move(label), {}};
}
MenuEntry separator() { return {MenuEntry::Kind::Separator, {}, {}, {}}; }

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower needs a value in the unsigned char range, and a plain char may be negative.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Turns the key part of an accelerator into a GDK key name, ignoring case: "PageUp" gives Page_Up,
// "N" gives n. An empty or unknown key gives nothing.
std::optional<std::string> key_name(std::string_view key) {
  static const std::pair<const char*, const char*> kNamed[] = {
      {",", "comma"},   {".", "period"},      {"/", "slash"},     {"\\", "backslash"}, {";", "semicolon"},
      {"'", "apostrophe"}, {"-", "minus"},    {"=", "equal"},     {"[", "bracketleft"}, {"]", "bracketright"},
      {"`", "grave"},   {"space", "space"},   {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"},
      {"escape", "Escape"}, {"esc", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"up", "Up"},     {"down", "Down"},     {"left", "Left"},   {"right", "Right"},  {"home", "Home"},
      {"end", "End"},   {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"plus", "plus"}, {"+", "plus"},
  };
  std::string k = lower(key);
  for (auto& [from, to] : kNamed)
    if (k == from) return std::string(to);
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return k;
  // At most two characters follow the f, so the number cannot overflow. f12 gives F12; f0 and f25
  // are refused.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' && std::isdigit(static_cast<unsigned char>(k[1]))) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

// Splits at the plus signs and reads the last part as the key, the ones before it as modifiers.
// "CmdOrCtrl+Ctrl+S" sets ctrl twice and ends as Ctrl+s. Parts are not trimmed, so "Ctrl + N" is
// refused for the unknown modifier "ctrl ".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The end position counts too: "N+" then gets an empty last part and is refused, instead of
  // passing as N.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    // A trailing "+" is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    parts.push_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty()) return std::nullopt;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
      a.ctrl = true;
    else if (m == "shift")
      a.shift = true;
    else if (m == "alt" || m == "option")
      a.alt = true;
    else if (m == "super" || m == "meta" || m == "cmd" || m == "command")
      a.super = true;
    else
      return std::nullopt;
  }
  auto key = key_name(parts.back());
  if (!key) return std::nullopt;
  a.key = *key;
  return a;
}

// Built once, on the first call, and shared by reference after that. A standard entry's action
// must be one the widget builder knows, and an own entry needs an id and, if it has an
// accelerator, one that parses; otherwise the build fails and start-up with it.
const std::vector<Submenu>& app_menu_model() {
  static const std::vector<Submenu> menu = {
      {"Tessaran Desktop",
       {standard("about", "Tessaran Desktopについて"), separator(), own("settings", "設定...", "CmdOrCtrl+,"),
        separator(), standard("services", "サービス"), separator(), standard("hide", "Tessaran Desktopを隠す"),
        standard("hide_others", "ほかを隠す"), standard("show_all", "すべてを表示"), separator(),
        own("app_quit", "Tessaran Desktopを終了", "CmdOrCtrl+Q")}},
      {"ファイル",
       {own("new_recording", "新規録音", "CmdOrCtrl+N"), own("new_translation", "新規翻訳録音", "CmdOrCtrl+Shift+N"),
        separator(), own("import_audio", "音声ファイルを読み込む", "CmdOrCtrl+O"), separator(),
        own("close_pane", "パネルを閉じる", "CmdOrCtrl+W")}},
      {"編集",
       {standard("undo", "取り消す"), standard("redo", "やり直す"), separator(), standard("cut", "カット"),
        standard("copy", "コピー"), standard("paste", "ペースト"), standard("select_all", "すべてを選択")}},
      {"表示",
       {own("toggle_sidebar", "サイドバーを切替", "CmdOrCtrl+Ctrl+S"), own("search", "検索...", "CmdOrCtrl+K"),
        separator(), own("nav_home", "ホーム", "CmdOrCtrl+1"), own("nav_sessions", "セッション", "CmdOrCtrl+2"),
        own("nav_ai", "AI", "CmdOrCtrl+3"), own("nav_calendar", "カレンダー", "CmdOrCtrl+4"),
        own("nav_insights", "インサイト", "CmdOrCtrl+5"), own("nav_todo", "TODO", "CmdOrCtrl+6"),
        own("nav_import", "インポート", "CmdOrCtrl+7")}},
      {"ウィンドウ",
       {standard("minimize", "しまう"), standard("maximize", "拡大/縮小"), separator(),
        standard("fullscreen", "フルスクリーン")}},
      {"ヘルプ",
       {own("help_tutorial", "使い方ガイド", "CmdOrCtrl+/"), own("help_shortcuts", "キーボードショートカット"),
        separator(), own("help_support", "サポート・お問い合わせ"), own("help_feedback", "フィードバックを送る"),
        separator(), own("help_about", "Tessaran Desktopについて")}},
  };
  return menu;
}

// Asked when the bar is built, to pick the keys that act at once, and when the menu is held, to
// pick the items that stay usable.
bool acts_before_the_page(std::string_view id) { return id == "app_quit"; }

void emit_menu_event(AppHandle& app, std::string_view label, const std::string& id) {
  if (app.get_window(label)) app.emit("menu-event", id);
}

void forward_menu_event(AppHandle& app, const std::string& id) { emit_menu_event(app, "main", id); }

std::optional<std::string> install_app_menu(AppHandle& app) {
  // A failed build returns before a window's menu is changed or the listener is added.
  if (auto error = app.build_app_menu(app_menu_model())) return error;
  if (app.get_window("main")) app.set_window_menu("main");
  if (app.get_window("overlay")) app.remove_window_menu("overlay");
  // The listener keeps a reference to app, which must outlive it.
  app.add_menu_listener([&app](const std::string& id) { forward_menu_event(app, id); });
  return std::nullopt;
}

}  // namespace tessaran::shell
