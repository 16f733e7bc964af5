#include "shell/hotkeys.h"

#include "shell/menu.h"
#include "support/log.h"

#include <memory>

namespace tessaran::shell {
namespace {
constexpr const char* kTarget = "tessaran_desktop_lib";
}

const std::vector<std::string>& global_shortcuts() {
  static const std::vector<std::string> keys = {"Alt+Space", "Alt+Shift+Space", "Alt+R",
                                                "Alt+T",     "Alt+P",           "Alt+Shift+S"};
  return keys;
}

void on_global_shortcut(AppHandle& app, size_t index, bool& passthrough) {
  switch (index) {
    case 0:
      app.emit("global-shortcut", "toggle-overlay");
      if (auto overlay = app.get_window("overlay")) overlay->show();
      app.emit("overlay-set-mode", "compact");
      TLOG_INFO(kTarget, "[shortcut] ⌥Space: toggle overlay");
      break;
    case 1:
      app.emit("global-shortcut", "fold-unfold");
      app.emit("overlay-set-mode", "folded");
      TLOG_INFO(kTarget, "[shortcut] ⌥⇧Space: fold overlay");
      break;
    case 2:
      app.emit("global-shortcut", "toggle-recording");
      emit_menu_event(app, "main", "toggle_recording");
      TLOG_INFO(kTarget, "[shortcut] ⌥R: toggle recording");
      break;
    case 3:
      app.emit("global-shortcut", "toggle-transcript");
      app.emit("overlay-set-mode", "expanded");
      TLOG_INFO(kTarget, "[shortcut] ⌥T: toggle transcript");
      break;
    case 4:
      passthrough = !passthrough;
      app.emit("overlay-set-passthrough", passthrough);
      TLOG_INFO(kTarget, "[shortcut] ⌥P: passthrough = {}", passthrough);
      break;
    case 5:
      app.emit("global-shortcut", "toggle-shield");
      TLOG_INFO(kTarget, "[shortcut] ⌥⇧S: toggle shield");
      break;
    default:
      break;
  }
}

void install_global_shortcuts(AppHandle& app) {
  auto passthrough = std::make_shared<bool>(false);
  auto error = app.register_hotkeys(global_shortcuts(), [&app, passthrough](size_t index) {
    on_global_shortcut(app, index, *passthrough);
  });
  if (error) {
    TLOG_WARN(kTarget, "[shortcuts] Failed to register global shortcuts: {}", *error);
    return;
  }
  TLOG_INFO(kTarget, "[shortcuts] Global shortcuts registered: ⌥Space, ⌥⇧Space, ⌥R, ⌥T, ⌥P, ⌥⇧S");
}

}  // namespace tessaran::shell
