/*
 * Readies the two windows at start-up and decides what a close request does to them. Failures
 * weigh differently: a missing window or tray is logged and start-up goes on, while a menu error
 * is returned to the caller. Both functions turn on tray_visible(), since a hidden window needs
 * the icon to come back.
 */
#include "shell/setup.h"

#include "shell/hotkeys.h"
#include "shell/log_targets.h"
#include "shell/menu.h"
#include "shell/tray.h"
#include "support/log.h"

namespace tessaran::shell {
namespace {
constexpr const char* kPrivacyTarget = "tessaran_desktop_lib::privacy";
constexpr const char* kOverlayFlagScript = "window.__APP_OVERLAY__ = true;";
}  // namespace

std::optional<std::string> setup_app(AppHandle& app) {
  if (app.get_window("main"))
    TLOG_INFO(kPrivacyTarget, "Content protection not enabled by default on this platform (user can enable in Settings)");
  else
    TLOG_WARN(kPrivacyTarget, "Main window not found — capture exclusion not applied");

  if (auto overlay = app.get_window("overlay")) {
    TLOG_INFO(kLibTarget, "[overlay] Found overlay window at startup");
    overlay->eval(kOverlayFlagScript);
    if (overlay->apply_overlay_style())
      TLOG_INFO(kLibTarget, "[overlay] Configured as TOPMOST + TOOLWINDOW + LAYERED + NOACTIVATE");
    else
      TLOG_WARN(kLibTarget, "[overlay] Failed to get HWND: {}", "the overlay window has no native window");
    // Re-asserts keep-above while the overlay exists; never shows a hidden one.
    app.run_on_main_every(kKeepOnTopPeriod, [&app] {
      // The window is looked up on each tick instead of being captured, so its end is noticed and
      // answered with false. The app is captured by reference, here and in the menu listener
      // below, and must outlive both.
      auto w = app.get_window("overlay");
      if (!w) {
        TLOG_INFO(kLibTarget, "[overlay] Windows: TOPMOST thread exiting - window destroyed");
        return false;
      }
      w->set_always_on_top(true);
      return true;
    });
    TLOG_INFO(kLibTarget, "[overlay] Windows: TOPMOST keep-alive thread started");
  } else {
    TLOG_WARN(kLibTarget, "[overlay] Overlay window NOT found at startup!");
  }
  install_global_shortcuts(app);
  install_tray(app);
  if (auto error = install_app_menu(app)) return error;
  // Without a tray icon on screen the menu's quit is the only way out.
  app.add_menu_listener([&app](const std::string& id) {
    // The tray's listener hears the same id and acts on the opposite test, hiding the windows
    // while the icon shows.
    if (id == "app_quit" && !app.tray_visible()) app.exit(0);
  });
  return std::nullopt;
}

bool on_close_requested(AppHandle& app, const std::string& label) {
  if (label == "main") {
    if (!app.tray_visible()) {
      app.exit(0);
      return true;
    }
    if (auto w = app.get_window("main")) w->hide();
    return true;
  }
  if (label == "overlay") {
    if (auto w = app.get_window("overlay")) w->hide();
    // Sent even when no overlay window was found.
    app.emit("overlay-set-mode", "hidden");
    return true;
  }
  // Other labels are not held back and close as usual.
  return false;
}

}  // namespace tessaran::shell
