/*
 * Works out the user's folders from environment variables and the user-dirs.dirs file in the
 * configuration folder. The *_location functions and xdg_user_dir give a path that may not exist,
 * while the others pass theirs through existing(), which demands an absolute path to a folder.
 * Nothing is cached, so each call sees the current environment and file.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace tessaran::folders {
namespace {

std::optional<fs::path> existing(fs::path p) {
  std::error_code ec;
  if (p.empty() || !p.is_absolute() || !fs::is_directory(p, ec)) return std::nullopt;
  return p;
}

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // relative values are ignored, as XDG says
  return p;
}

std::optional<fs::path> home() { return env_path("HOME"); }

std::optional<fs::path> under_home(const char* rel) {
  auto h = home();
  if (!h) return std::nullopt;
  return *h / rel;
}

std::optional<fs::path> config_home() {
  if (auto p = env_path("XDG_CONFIG_HOME")) return p;
  return under_home(".config");
}

// The fallback is used only when user-dirs.dirs gives no value. A configured folder that does not
// exist yields nothing, even if the usual one under $HOME is there.
std::optional<fs::path> user_dir(const char* key, const char* fallback) {
  if (auto p = xdg_user_dir(key)) return existing(*p);
  if (auto p = under_home(fallback)) return existing(*p);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> xdg_user_dir(const char* key) {
  auto cfg = config_home();
  if (!cfg) return std::nullopt;
  std::ifstream in(*cfg / "user-dirs.dirs");
  std::string line;
  // The opening quote is part of the prefix, so the value starts right after it. For
  // XDG_DESKTOP_DIR="$HOME/Desk" the prefix has 17 characters, the closing quote is at 27, and the
  // value is the 10 characters between.
  std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    auto end = line.rfind('"');
    // True when the last quote on the line is the opening one, so the value has no end.
    if (end <= prefix.size() - 1) continue;
    std::string value = line.substr(prefix.size(), end - prefix.size());
    if (value.rfind("$HOME", 0) == 0) {
      auto h = home();
      if (!h) return std::nullopt;
      // Leading slashes are removed because appending an absolute path with operator/ would
      // replace the home folder: "/Desk" becomes "Desk" and then $HOME/Desk.
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest.empty() ? *h : *h / rest;
    }
    // A value that is neither under $HOME nor absolute is passed over, and the search goes on with
    // the next line.
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data() {
  if (auto p = config_home()) return existing(*p);
  return std::nullopt;
}

std::optional<fs::path> local_app_data() {
  if (auto p = local_app_data_location()) return existing(*p);
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data_location() { return config_home(); }

std::optional<fs::path> local_app_data_location() {
  if (auto p = env_path("XDG_DATA_HOME")) return p;
  return under_home(".local/share");
}

std::optional<fs::path> runtime() {
  if (auto p = env_path("XDG_RUNTIME_DIR")) return existing(*p);
  return std::nullopt;
}

bool owned_by_user(const fs::path& p) {
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::optional<fs::path> documents() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }
std::optional<fs::path> downloads_location() {
  if (auto p = xdg_user_dir("XDG_DOWNLOAD_DIR")) return p;
  return under_home("Downloads");
}
std::optional<fs::path> desktop() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

std::optional<fs::path> profile() {
  if (auto h = home()) return existing(*h);
  return std::nullopt;
}

}  // namespace tessaran::folders
