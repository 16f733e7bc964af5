// The home folder and desktop a real-program test runs the program in: its folders,
// the test browser as the default browser, settings pointing at the stand-in (with
// the speech model it serves), and a window manager without key bindings.
#pragma once

#include "fakes/local_service.h"
#include "private_desktop.h"
#include "stt/model_download.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::testing {

// False when the test browser could not be registered.
inline bool prepare_program_home(const std::filesystem::path& home, const std::string& origin) {
  namespace fs = std::filesystem;
  fs::create_directories(home / "config");
  fs::create_directories(home / "data");
  fs::create_directories(home / "Documents");
  const std::string source = std::getenv("TESSARAN_SOURCE_DIR");
  if (std::system(("bash '" + source + "/tests/fakes/default_browser/register.sh' '" + (home / "data").string() +
                   "' '" + (home / "config").string() + "'")
                      .c_str()) != 0)
    return false;
  auto settings = stand_in_settings(origin);
  settings["default_api_base_url"] = origin;
  settings["speech_model_url"] = origin + stt::kSpeechModelPath;
  std::ofstream(home / "settings.json") << settings.dump();
  return true;
}

// The program's environment in a home made by prepare_program_home: its folders and
// settings, no session bus (the credentials key takes its key file), X11 without the
// accessibility bus.
inline std::map<std::string, std::string> program_environment(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"TESSARAN_SETTINGS", (home / "settings.json").string()},
          {"TESSARAN_BROWSER_LOG", (home / "browser.log").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaran-test-bus"},
          {"GDK_BACKEND", "x11"},
          {"NO_AT_BRIDGE", "1"}};
}

// A window manager without key bindings, so that every global shortcut is the program's.
inline void start_bare_desktop(std::optional<PrivateDesktop>& desktop, const std::filesystem::path& home) {
  const auto rc = home / "openbox-rc.xml";
  std::ofstream(rc) << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                       "<keyboard></keyboard><mouse></mouse></openbox_config>\n";
  desktop.emplace(std::vector<std::string>{"/usr/bin/openbox", "--config-file", rc.string()}, home);
}

// The compositing window manager the program is made for (xfwm4), with a key binding
// of its own only for Alt+F4, so that every global shortcut is the program's.
inline void start_compositing_desktop(std::optional<PrivateDesktop>& desktop, const std::filesystem::path& home) {
  const auto config = home / "wm-config";
  const auto channels = config / "xfce4" / "xfconf" / "xfce-perchannel-xml";
  std::filesystem::create_directories(channels);
  std::ofstream(channels / "xfce4-keyboard-shortcuts.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channel name=\"xfce4-keyboard-shortcuts\" version=\"1.0\">"
         "<property name=\"xfwm4\" type=\"empty\"><property name=\"custom\" type=\"empty\">"
         "<property name=\"&lt;Alt&gt;F4\" type=\"string\" value=\"close_window_key\"/>"
         "<property name=\"override\" type=\"bool\" value=\"true\"/></property></property></channel>\n";
  desktop.emplace(std::vector<std::string>{"/usr/bin/env", "XDG_CONFIG_HOME=" + config.string(), "/usr/bin/dbus-run-session",
                                           "--", "xfwm4", "--compositor=on"},
                  home);
}

}  // namespace tessaran::testing
