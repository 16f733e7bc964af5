// Where the program keeps its files: the one list of its folders and files
// inside the user's folders (platform/folders).
//
//   roaming data / TessaranDesktop /             log, settings, credentials, start-up marker
//   roaming data / TessaranDesktop / recording-journal   recordings not yet in the audio cache
//   roaming data / tessaran-desktop/audio-cache  cached recordings for upload
//   roaming data / jp.tolvenmarke.tessaran-desktop/models, then
//   local data / Tessaran/models                 the local language model
//   local data / Tessaran/models                 speech and translation models
//   local data / TessaranDesktop/webview         the web view's storage
//   local data / TessaranDesktop/local-service   the local stand-in's data (scripts/run.sh)
//   Documents / Tessaran/recordings              recordings
//   Downloads (made when missing)                exports
//   Desktop / tessaran-crash.log                 crash reports
//   runtime folder, else local data              diagnostic traces (tessaran-*.log)
//   runtime folder, else local data / tessaran-desktop/tray   the tray icon for the host
//   runtime folder, else local data / tessaran-desktop/instance   the running copy's lock and socket
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tessaran::app_folders {

namespace fs = std::filesystem;

inline constexpr const char* kAppFolder = "TessaranDesktop";
// The application identifier (shell::app_config().identifier).
inline constexpr const char* kAppIdentifier = "jp.tolvenmarke.tessaran-desktop";
inline constexpr const char* kCrashFileName = "tessaran-crash.log";

// Roaming data (else ".") / TessaranDesktop / tessaran.log.
fs::path log_file();
// The file the settings variable names, else roaming data / TessaranDesktop /
// settings.json; nothing without either.
std::optional<fs::path> settings_file();
// Roaming data (else ".") / TessaranDesktop / credentials.json.
fs::path credentials_file();
// Roaming data / TessaranDesktop / startup_marker.txt, where the environment
// names that folder even before it exists.
std::optional<fs::path> startup_marker_file();
// Local data (where the environment names it, else ".") / TessaranDesktop / webview.
fs::path web_data_folder();
// Roaming data (else ".") / TessaranDesktop / recording-journal.
fs::path recording_journal_folder();
// Roaming data, else the profile, else the current folder: tessaran-desktop/audio-cache.
fs::path audio_cache_folder();
// Documents, else the profile, else the current folder: Tessaran/recordings.
fs::path recordings_folder();
// Local data (where the environment names it, existing or not), else the profile,
// else the current folder: Tessaran/models.
fs::path speech_models_folder();
// The local language model's folders in search order: roaming data (when it
// exists) / jp.tolvenmarke.tessaran-desktop / models, local data (where the
// environment names it, existing or not) / Tessaran / models.
std::vector<fs::path> language_model_folders();
// Downloads as the desktop's user-dirs name it (~/Downloads by default), existing
// or not; without a home, roaming data / jp.tolvenmarke.tessaran-desktop.
std::optional<fs::path> exports_folder();
// Desktop / tessaran-crash.log.
std::optional<fs::path> crash_file();
// The diagnostic traces' folder: the runtime folder, else local data, whichever
// first is a folder of the user's own (never a link); nothing when neither is.
std::optional<fs::path> trace_folder();
// That folder / tessaran-desktop / tray, where the tray host reads the icon.
std::optional<fs::path> tray_icon_folder();
// That folder / tessaran-desktop / instance, where the running copy of a desktop
// session keeps its lock and the socket later launches hand over on.
std::optional<fs::path> instance_folder();

}  // namespace tessaran::app_folders
