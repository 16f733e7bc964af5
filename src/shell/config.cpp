#include "shell/config.h"

#include "platform/app_folders.h"

namespace tessaran::shell {

const AppConfig& app_config() {
  static const AppConfig config = [] {
    AppConfig c;
    c.product_name = "Tessaran Desktop";
    c.version = TESSARAN_APP_VERSION;  // from CMakeLists.txt
    c.identifier = app_folders::kAppIdentifier;

    WindowConfig main;
    main.label = "main";
    main.title = "Tessaran Desktop";
    main.url = "index.html";
    main.width = 1280;
    main.height = 800;
    main.min_size = std::pair{900, 600};
    main.centered = true;
    c.windows.push_back(main);

    WindowConfig overlay;
    overlay.label = "overlay";
    overlay.title = "Tessaran Overlay";
    overlay.url = "index.html?view=overlay#overlay";
    overlay.width = 500;
    overlay.height = 640;
    overlay.x = 480;
    overlay.y = 24;
    overlay.resizable = false;
    overlay.decorations = false;
    overlay.transparent = true;
    overlay.always_on_top = true;
    overlay.skip_taskbar = true;
    c.windows.push_back(overlay);
    return c;
  }();
  return config;
}

std::string window_address(const WindowConfig& w) { return std::string(kOrigin) + "/" + w.url; }

}  // namespace tessaran::shell
