/*
 * Holds the app's fixed settings, among them its two windows, and works out the address a window
 * loads.
 */
#include "shell/config.h"

#include "platform/app_folders.h"

namespace tessaran::shell {

// Built on the first call, once even when threads race for it; the reference stays good until
// static destruction at exit.
const AppConfig& app_config() {
  static const AppConfig config = [] {
    AppConfig c;
    c.product_name = "Tessaran Desktop";
    c.version = TESSARAN_APP_VERSION;  // from CMakeLists.txt
    c.identifier = app_folders::kAppIdentifier;

    c.windows.push_back({.label = "main",
                         .title = "Tessaran Desktop",
                         .url = "index.html",
                         .width = 1280,
                         .height = 800,
                         .min_size = std::pair{900, 600},
                         .centered = true});
    // Loads the same index.html as the main window; only the query and fragment differ.
    c.windows.push_back({.label = "overlay",
                         .title = "Tessaran Overlay",
                         .url = "index.html?view=overlay#overlay",
                         .width = 500,
                         .height = 640,
                         .x = 480,
                         .y = 24,
                         .resizable = false,
                         .decorations = false,
                         .transparent = true,
                         .always_on_top = true,
                         .skip_taskbar = true});
    return c;
  }();
  return config;
}

// The overlay gives kOrigin + "/index.html?view=overlay#overlay". The development branch adds no
// slash, so kDevelopmentUrl has to end with its own.
std::string window_address(const WindowConfig& w, bool development) {
  return development ? kDevelopmentUrl + w.url : std::string(kOrigin) + "/" + w.url;
}

}  // namespace tessaran::shell
