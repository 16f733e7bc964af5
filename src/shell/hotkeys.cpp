/*
 * Turns presses of the system-wide shortcuts into events for the pages. One table drives both
 * halves: its key texts are registered in order, and the index that comes back with a press
 * selects the row that says what to emit. The click-through flag lives with the registered
 * callback, starts off and flips with each Alt+P.
 */
#include "shell/hotkeys.h"

#include "shell/log_targets.h"
#include "shell/menu.h"
#include "support/log.h"

#include <iterator>
#include <memory>

namespace tessaran::shell {
namespace {

enum class Extra { None, ShowOverlay, ToggleRecording, Passthrough };

struct Shortcut {
  const char* keys;
  const char* event;         // the "global-shortcut" event's payload
  const char* overlay_mode;  // the "overlay-set-mode" payload, if any
  Extra extra;
  const char* log;
};

// A row's position is its index both at registration and at a press. The summary logged on success
// lists the keys by hand and has to follow changes here.
constexpr Shortcut kShortcuts[] = {
    {"Alt+Space", "toggle-overlay", "compact", Extra::ShowOverlay, "⌥Space: toggle overlay"},
    {"Alt+Shift+Space", "fold-unfold", "folded", Extra::None, "⌥⇧Space: fold overlay"},
    {"Alt+R", "toggle-recording", nullptr, Extra::ToggleRecording, "⌥R: toggle recording"},
    {"Alt+T", "toggle-transcript", "expanded", Extra::None, "⌥T: toggle transcript"},
    {"Alt+P", nullptr, nullptr, Extra::Passthrough, nullptr},
    {"Alt+Shift+S", "toggle-shield", nullptr, Extra::None, "⌥⇧S: toggle shield"},
};

}  // namespace

const std::vector<std::string>& global_shortcuts() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const Shortcut& s : kShortcuts) out.emplace_back(s.keys);
    return out;
  }();
  return keys;
}

void on_global_shortcut(AppHandle& app, size_t index, bool& passthrough) {
  if (index >= std::size(kShortcuts)) return;
  const Shortcut& s = kShortcuts[index];
  // This row has neither an event nor a log text, so it must return before the code below uses
  // them.
  if (s.extra == Extra::Passthrough) {
    passthrough = !passthrough;
    app.emit("overlay-set-passthrough", passthrough);
    TLOG_INFO(kLibTarget, "[shortcut] ⌥P: passthrough = {}", passthrough);
    return;
  }
  app.emit("global-shortcut", s.event);
  if (s.extra == Extra::ShowOverlay)
    if (auto overlay = app.get_window("overlay")) overlay->show();
  if (s.extra == Extra::ToggleRecording) emit_menu_event(app, "main", "toggle_recording");
  if (s.overlay_mode) app.emit("overlay-set-mode", s.overlay_mode);
  TLOG_INFO(kLibTarget, "[shortcut] {}", s.log);
}

void install_global_shortcuts(AppHandle& app) {
  // Shared, so that copies of the callback flip one flag, which lasts from press to press.
  auto passthrough = std::make_shared<bool>(false);
  // The callback keeps a reference to app, which must outlive the registration.
  auto error = app.register_hotkeys(global_shortcuts(), [&app, passthrough](size_t index) {
    on_global_shortcut(app, index, *passthrough);
  });
  app.set_hotkeys_outcome(error.value_or(""));
  if (error) {
    TLOG_WARN(kLibTarget, "[shortcuts] Failed to register global shortcuts: {}", *error);
    return;
  }
  TLOG_INFO(kLibTarget, "[shortcuts] Global shortcuts registered: ⌥Space, ⌥⇧Space, ⌥R, ⌥T, ⌥P, ⌥⇧S");
}

}  // namespace tessaran::shell
