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

}  // namespace tessaran::testing
