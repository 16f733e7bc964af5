/*
 * Describes the tray menu, installs it and carries out its entries. install_tray creates the icon
 * from tray_menu_for and then adds a listener that passes each menu id to on_tray_menu_event.
 * There an id becomes a window call, an event for the pages or the end of the program; entries
 * that lead to a view of the main window go through show_and_focus_main.
 */
#include "shell/tray.h"

#include "shell/log_targets.h"
#include "shell/menu.h"
#include "support/log.h"

namespace tessaran::shell {
namespace {

// A null menu_event only brings the window forward. Without a main window nothing happens, and the
// event is not sent either.
void show_and_focus_main(AppHandle& app, const char* menu_event) {
  auto main = app.get_window("main");
  if (!main) return;
  main->show();
  main->set_focus();
  if (menu_event) emit_menu_event(app, "main", menu_event);
}

}  // namespace

// The ids are matched as text in on_tray_menu_event and tray_menu_for, so renaming one means
// changing it there too.
const std::vector<MenuEntry>& tray_menu_model() {
  using K = MenuEntry::Kind;
  static const std::vector<MenuEntry> menu = {
      {K::Own, "tray_record", "録音開始", {}},
      {K::Own, "tray_stop", "録音停止", {}},
      {K::Separator, {}, {}, {}},
      {K::Own, "tray_show", "オーバーレイを表示", {}},
      {K::Own, "tray_fold", "オーバーレイを折りたたむ", {}},
      {K::Own, "tray_shield", "画面共有から非表示", {}},
      {K::Separator, {}, {}, {}},
      {K::Own, "tray_main", "メインウィンドウを表示", {}},
      {K::Own, "tray_sessions", "セッション一覧", {}},
      {K::Own, "tray_ai", "AIチャット", {}},
      {K::Own, "tray_todo", "TODO", {}},
      {K::Separator, {}, {}, {}},
      {K::Own, "tray_settings", "設定", {}},
      {K::Separator, {}, {}, {}},
      {K::Own, "tray_quit", "Tessaran Desktopを終了", {}},
  };
  return menu;
}

// The listener also hears ids that are not in the tray's model, such as app_quit; an id with no
// branch here has no effect.
void on_tray_menu_event(AppHandle& app, const std::string& id) {
  if (id == "tray_record" || id == "tray_stop") {
    // Both entries send the same toggle, so the receiver cannot tell from the event which one was
    // picked.
    emit_menu_event(app, "main", "toggle_recording");
  } else if (id == "tray_show") {
    if (auto overlay = app.get_window("overlay")) {
      overlay->show();
      overlay->set_always_on_top(true);
    }
    // Sent whether or not the overlay window was found, unlike the "hidden" of app_quit below.
    app.emit("overlay-set-mode", "compact");
  } else if (id == "tray_fold") {
    app.emit("overlay-set-mode", "folded");
  } else if (id == "tray_shield") {
    app.emit("global-shortcut", "toggle-shield");
  } else if (id == "tray_main") {
    show_and_focus_main(app, nullptr);
  } else if (id == "tray_sessions") {
    show_and_focus_main(app, "nav_sessions");
  } else if (id == "tray_ai") {
    show_and_focus_main(app, "nav_ai");
  } else if (id == "tray_todo") {
    show_and_focus_main(app, "nav_todo");
  } else if (id == "tray_settings") {
    show_and_focus_main(app, "settings");
  } else if (id == "tray_quit") {
    app.exit(0);
  } else if (id == "app_quit") {
    // With no icon on screen hidden windows could not come back: set-up's own
    // listener ends the program instead.
    if (!app.tray_visible()) return;
    if (auto main = app.get_window("main")) main->hide();
    if (auto overlay = app.get_window("overlay")) {
      overlay->hide();
      app.emit("overlay-set-mode", "hidden");
    }
    TLOG_INFO(kLibTarget, "[menu] Cmd+Q: windows hidden, app stays in menu bar");
  }
}

std::vector<MenuEntry> tray_menu_for(AppHandle& app) {
  // A copy, so that greying an entry leaves the shared static model as it is.
  std::vector<MenuEntry> menu = tray_menu_model();
  // Where the windows cannot be kept out of screen capture, the shield's entry
  // would promise what does not happen: it shows, greyed.
  auto main = app.get_window("main");
  // With no main window there is nothing to ask, and the entry stays enabled.
  if (main && !main->can_prevent_capture())
    for (MenuEntry& e : menu)
      if (e.id == "tray_shield") e.enabled = false;
  return menu;
}

void install_tray(AppHandle& app) {
  // On failure the listener is not added and the program goes on without a tray.
  if (auto error = app.create_tray(tray_menu_for(app), kTrayTooltip)) {
    TLOG_WARN(kLibTarget, "[tray] Failed to create tray icon: {}", *error);
    return;
  }
  app.add_menu_listener([&app](const std::string& id) { on_tray_menu_event(app, id); });
  TLOG_INFO(kLibTarget, "[tray] Menu bar tray icon created");
}

}  // namespace tessaran::shell
