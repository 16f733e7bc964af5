/*
 * Builds the program's paths by appending fixed names to base folders, which are looked up again
 * on each call. When a base is missing, a function falls back to another folder or a relative
 * path, or returns nothing, so callers of the optional ones must handle absence. The tray and
 * instance folders build on trace_folder() and so share its ownership check.
 */
#include "platform/app_folders.h"

#include "platform/folders.h"
#include "support/settings.h"

#include <cstdlib>

namespace tessaran::app_folders {

namespace {

// Without roaming data this is ./TessaranDesktop, which follows the working directory.
fs::path app_folder() { return folders::roaming_app_data().value_or(".") / kAppFolder; }

// With neither folder the result is an empty path, so what callers append becomes a relative path
// such as Tessaran/recordings.
fs::path first_of(std::optional<fs::path> a, std::optional<fs::path> b) {
  if (a) return *a;
  if (b) return *b;
  return {};
}

}  // namespace

fs::path log_file() { return app_folder() / "tessaran.log"; }

std::optional<fs::path> settings_file() {
  // An empty variable counts as unset; any other value is used as it stands, with no check that
  // the file exists.
  if (const char* p = std::getenv(settings::kPathVar); p && *p) return fs::path(p);
  if (auto r = folders::roaming_app_data()) return *r / kAppFolder / "settings.json";
  return std::nullopt;
}

fs::path credentials_file() { return app_folder() / "credentials.json"; }

fs::path recording_journal_folder() { return app_folder() / "recording-journal"; }

std::optional<fs::path> startup_marker_file() {
  if (auto r = folders::roaming_app_data_location()) return *r / kAppFolder / "startup_marker.txt";
  return std::nullopt;
}

fs::path web_data_folder() { return folders::local_app_data_location().value_or(".") / kAppFolder / "webview"; }

fs::path audio_cache_folder() {
  return first_of(folders::roaming_app_data(), folders::profile()) / "tessaran-desktop" / "audio-cache";
}

fs::path recordings_folder() { return first_of(folders::documents(), folders::profile()) / "Tessaran" / "recordings"; }

// Local data where the environment names it, made by the first download when a
// new account has no ~/.local/share yet.
fs::path speech_models_folder() {
  return first_of(folders::local_app_data_location(), folders::profile()) / "Tessaran" / "models";
}

// A missing base drops its entry, so the list holds two folders, one or none.
std::vector<fs::path> language_model_folders() {
  std::vector<fs::path> out;
  if (auto roaming = folders::roaming_app_data()) out.push_back(*roaming / kAppIdentifier / "models");
  if (auto local = folders::local_app_data_location()) out.push_back(*local / "Tessaran" / "models");
  return out;
}

std::optional<fs::path> exports_folder() {
  if (auto d = folders::downloads_location()) return *d;
  if (auto r = folders::roaming_app_data()) return *r / kAppIdentifier;
  return std::nullopt;
}

std::optional<fs::path> crash_file() {
  if (auto d = folders::desktop()) return *d / kCrashFileName;
  return std::nullopt;
}

std::optional<fs::path> trace_folder() {
  // A runtime folder that is missing or not the user's own is passed over, and local data gets the
  // same test.
  for (auto folder : {folders::runtime(), folders::local_app_data()})
    if (folder && folders::owned_by_user(*folder)) return folder;
  return std::nullopt;
}

std::optional<fs::path> tray_icon_folder() {
  auto base = trace_folder();
  if (!base) return std::nullopt;
  return *base / "tessaran-desktop" / "tray";
}

std::optional<fs::path> instance_folder() {
  auto base = trace_folder();
  if (!base) return std::nullopt;
  return *base / "tessaran-desktop" / "instance";
}

}  // namespace tessaran::app_folders
