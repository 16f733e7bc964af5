// The application's built-in configuration: identity and the two windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaran::shell {

// The custom scheme and host of the embedded interface; one origin for both windows.
inline constexpr const char* kScheme = "tessaran";
inline constexpr const char* kOrigin = "tessaran://app";

// The web dev server, whose pages a development build (the CMake option
// TESSARAN_DEVELOPMENT) loads instead of the embedded assets and lets reach the
// bridge. A release build never loads it, and its pages are refused there.
inline constexpr const char* kDevelopmentUrl = "http://localhost:1420/";
#ifdef TESSARAN_DEVELOPMENT_BUILD
inline constexpr bool kDevelopmentBuild = true;
#else
inline constexpr bool kDevelopmentBuild = false;
#endif

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // within the embedded interface
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool centered = false;
  int x = 0, y = 0;  // when not centred
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // created in this order
};

const AppConfig& app_config();

// The full address of a window's page: kOrigin + "/" + its url, in a
// development build kDevelopmentUrl + its url.
std::string window_address(const WindowConfig& w, bool development = kDevelopmentBuild);

}  // namespace tessaran::shell
