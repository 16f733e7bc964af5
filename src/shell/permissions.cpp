#include "shell/permissions.h"

#include "shell/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tessaran::shell {
namespace {

// Granted to both windows on the embedded origin: what the page uses and the
// rest of the table that the shell has a body for. Menus (but the hold of the main
// window's, below), tray, images, paths, web views and resources made from the page
// have none: they are not found.
constexpr std::array<std::string_view, 24> kGranted = {
    "app.version",          "app.name",              "app.identifier",
    "event.listen",         "event.unlisten",        "event.emit",
    "event.emitTo",         "window.show",           "window.hide",
    "window.setSize",       "window.setPosition",    "window.setAlwaysOnTop",
    "window.setContentProtected", "window.setIgnoreCursorEvents", "window.startDragging",
    "window.outerPosition", "window.innerPosition",  "window.innerSize",
    "opener.open",          "process.relaunch",      "updater.check",
    "updater.download",     "updater.install",       "updater.downloadAndInstall",
};

// Operations the shell knows but grants to no page.
constexpr std::array<std::string_view, 13> kKnownDenied = {
    "window.close",      "window.destroy",     "window.create",       "window.minimize",
    "window.maximize",   "window.unmaximize",  "window.setFocus",     "window.setTitle",
    "window.setSkipTaskbar", "window.setFullscreen", "webview.create", "process.exit",
    "shell.execute",
};

constexpr std::array<std::string_view, 2> kWindows = {"main", "overlay"};

bool contains(auto& list, std::string_view v) { return std::find(list.begin(), list.end(), v) != list.end(); }

}  // namespace

Access check_operation(std::string_view op, std::string_view window, std::string_view origin) {
  // The menu bar is the main window's.
  if (op == "menu.setHeld") return window == "main" && origin == kOrigin ? Access::Allowed : Access::NotAllowed;
  if (contains(kGranted, op))
    return contains(kWindows, window) && origin == kOrigin ? Access::Allowed : Access::NotAllowed;
  if (contains(kKnownDenied, op)) return Access::NotAllowed;
  return Access::NotFound;
}

bool capture_allowed(const CaptureRequest& request, std::string_view window, std::string_view origin) {
  return request.microphone && !request.camera && !request.display && window == "main" && origin == kOrigin;
}

std::string not_allowed_text(std::string_view op) { return fmt::format("Command {} not allowed by ACL", op); }
std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace tessaran::shell
