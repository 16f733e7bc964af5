/*
 * Checks how folder lookups turn the environment and the user's folders into the program's paths,
 * and how state and settings start from them. Each test begins in a temporary home, adds folders
 * or variables step by step, and asks again after each change, so the order of statements is part
 * of the test. Some lookups give nothing when a folder is missing, others fall back or name a
 * folder still to be made. The settings store is shared by the process and is emptied around its
 * test.
 */
#include "platform/app_folders.h"
#include "platform/folders.h"
#include "fakes/home_fixture.h"
#include "state.h"
#include "support/log.h"
#include "support/settings.h"

namespace tessaran {
namespace {

using FoldersTest = testing::TempHome;

TEST_F(FoldersTest, LookupsFollowXdgAndMissingFoldersAreNotFound) {
  EXPECT_EQ(folders::roaming_app_data(), std::nullopt);  // ~/.config does not exist yet
  EXPECT_EQ(folders::desktop(), std::nullopt);
  mkdir(".config");
  mkdir("Desktop");
  EXPECT_EQ(folders::roaming_app_data(), root / ".config");
  EXPECT_EQ(folders::desktop(), root / "Desktop");
  EXPECT_EQ(folders::profile(), root);

  // user-dirs.dirs names other folders; a relative XDG variable is ignored.
  std::ofstream(root / ".config/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                 << "XDG_DOCUMENTS_DIR=\"" << (root / "Docs").string() << "\"\n";
  // The configured desktop is not there yet, and the existing ~/Desktop is not used in its place.
  EXPECT_EQ(folders::desktop(), std::nullopt);
  mkdir("Schreibtisch");
  mkdir("Docs");
  EXPECT_EQ(folders::desktop(), root / "Schreibtisch");
  EXPECT_EQ(folders::documents(), root / "Docs");
  // The relative value leaves the lookup at ~/.config; the absolute one set next replaces it.
  setenv("XDG_CONFIG_HOME", "relative/path", 1);
  EXPECT_EQ(folders::roaming_app_data(), root / ".config");
  setenv("XDG_CONFIG_HOME", mkdir("cfg").c_str(), 1);
  EXPECT_EQ(folders::roaming_app_data(), root / "cfg");
  unsetenv("HOME");
  EXPECT_EQ(folders::profile(), std::nullopt);
}

TEST_F(FoldersTest, AudioCacheFallsBackToProfileThenCurrentDirectory) {
  // Without ~/.config the cache goes directly under the home.
  EXPECT_EQ(default_audio_cache().dir, root / "tessaran-desktop/audio-cache");
  mkdir(".config");
  EXPECT_EQ(default_audio_cache().dir, root / ".config/tessaran-desktop/audio-cache");
  // 500 x 1024 x 1024 bytes.
  EXPECT_EQ(default_audio_cache().max_bytes, 524'288'000u);
  unsetenv("HOME");
  // With no home either, the path is relative, so it depends on the directory the process runs in.
  EXPECT_EQ(default_audio_cache().dir, std::filesystem::path("tessaran-desktop/audio-cache"));
}

// Every file and folder of the program, with the user's folders present and with
// none of them there yet.
TEST_F(FoldersTest, AppFoldersNameTheLayoutInsideTheUsersFolders) {
  namespace af = app_folders;
  using P = std::filesystem::path;
  // Paths compare element by element, so the leading "./" counts: "./TessaranDesktop" and
  // "TessaranDesktop" are different values here.
  EXPECT_EQ(af::log_file(), P("./TessaranDesktop/tessaran.log"));
  EXPECT_EQ(af::credentials_file(), P("./TessaranDesktop/credentials.json"));
  // Unlike the log and the credentials, settings have no fallback in the current directory.
  EXPECT_EQ(af::settings_file(), std::nullopt);
  // Named from the home even while ~/.config is missing, so whoever writes the marker cannot take
  // the folder for granted.
  EXPECT_EQ(af::startup_marker_file(), root / ".config/TessaranDesktop/startup_marker.txt");
  EXPECT_EQ(af::web_data_folder(), root / ".local/share/TessaranDesktop/webview");
  EXPECT_EQ(af::recordings_folder(), root / "Tessaran/recordings");
  // A new account has no ~/.local/share yet: the models go there all the same.
  EXPECT_EQ(af::speech_models_folder(), root / ".local/share/Tessaran/models");
  // The folder under ~/.config joins the list, in first place, once ~/.config exists; until then
  // there is one entry.
  EXPECT_EQ(af::language_model_folders(), std::vector<P>{root / ".local/share/Tessaran/models"});
  EXPECT_EQ(af::exports_folder(), root / "Downloads");  // made by the export
  EXPECT_EQ(af::crash_file(), std::nullopt);

  for (const char* d : {".config", ".local/share", "Documents", "Downloads", "Desktop"}) mkdir(d);
  EXPECT_EQ(af::log_file(), root / ".config/TessaranDesktop/tessaran.log");
  EXPECT_EQ(af::credentials_file(), root / ".config/TessaranDesktop/credentials.json");
  EXPECT_EQ(af::settings_file(), root / ".config/TessaranDesktop/settings.json");
  EXPECT_EQ(af::recordings_folder(), root / "Documents/Tessaran/recordings");
  EXPECT_EQ(af::speech_models_folder(), root / ".local/share/Tessaran/models");
  EXPECT_EQ(af::language_model_folders(),
            (std::vector<P>{root / ".config/jp.tolvenmarke.tessaran-desktop/models", root / ".local/share/Tessaran/models"}));
  EXPECT_EQ(af::exports_folder(), root / "Downloads");
  EXPECT_EQ(af::crash_file(), root / "Desktop/tessaran-crash.log");
  // The variable wins over the folder lookup, and the file it names need not exist.
  setenv("TESSARAN_SETTINGS", "/elsewhere/s.json", 1);
  EXPECT_EQ(af::settings_file(), P("/elsewhere/s.json"));

  unsetenv("HOME");
  // Neither a home nor a configuration folder is left to hold exports, so the answer is nothing
  // rather than a relative path.
  EXPECT_EQ(af::exports_folder(), std::nullopt);
  EXPECT_EQ(af::startup_marker_file(), std::nullopt);
  EXPECT_EQ(af::web_data_folder(), P("./TessaranDesktop/webview"));
  EXPECT_EQ(af::recordings_folder(), P("Tessaran/recordings"));
  EXPECT_EQ(af::speech_models_folder(), P("Tessaran/models"));
}

// Exports go where the desktop's user-dirs put Downloads, whether that folder is
// there yet or not; the application's data folder only without a home.
TEST_F(FoldersTest, ExportsFollowTheUserDirsDownloadsFolder) {
  namespace af = app_folders;
  mkdir(".config");
  const std::pair<const char*, std::filesystem::path> cases[] = {
      {"", root / "Downloads"},                                     // no user-dirs.dirs: ~/Downloads
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", root / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", root},                      // pointed at the home, as a disabled folder is
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", root / "Downloads"},  // names other folders only
  };
  for (const auto& [dirs, folder] : cases) {
    // Opening the stream truncates the previous case's text, and the temporary closes at the end
    // of the statement, so the lookup below reads a complete file.
    std::ofstream(root / ".config/user-dirs.dirs") << dirs;
    EXPECT_EQ(af::exports_folder(), folder) << dirs;
  }
  unsetenv("HOME");
  // An absolute XDG_CONFIG_HOME still leads to the application's data folder when HOME is unset.
  setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  std::ofstream(root / ".config/user-dirs.dirs") << "";
  EXPECT_EQ(af::exports_folder(), root / ".config/jp.tolvenmarke.tessaran-desktop");
}

// Diagnostic traces: the runtime folder, else local data, only where it is a
// folder of the user's own and not a link.
TEST_F(FoldersTest, TracesGoToTheUsersOwnRuntimeOrDataFolder) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string because the pointer from getenv may no longer be valid once the variable
  // is changed.
  const std::optional<std::string> saved_runtime = old ? std::optional<std::string>(old) : std::nullopt;
  unsetenv("XDG_RUNTIME_DIR");
  // Neither the runtime variable nor ~/.local/share is there, so there is no trace folder.
  EXPECT_EQ(app_folders::trace_folder(), std::nullopt);
  mkdir(".local/share");
  EXPECT_EQ(app_folders::trace_folder(), root / ".local/share");
  mkdir("run");
  std::filesystem::create_directory_symlink(root / "run", root / "run-link");
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {(root / "run").string(), root / "run"},
      {(root / "run-link").string(), root / ".local/share"},
      {"run", root / ".local/share"},  // a relative value is ignored
  };
  // For "run-link" the target is a real folder, yet the link is passed over and local data is
  // used.
  for (const auto& [runtime, folder] : cases) {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(app_folders::trace_folder(), folder) << runtime;
  }
  // Puts the process's own value back, or removes the variable if there was none, so later tests
  // see what they started with.
  saved_runtime ? setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(FoldersTest, UncreatableCacheFolderIsLoggedAndStartGoesOn) {
  mkdir(".config");
  // A regular file where a parent folder is needed makes creating audio-cache below it fail,
  // whatever the user's permissions.
  std::ofstream(root / ".config/tessaran-desktop") << "a file in the way";
  // Must exist before the state is created, or the error would be logged before anything captures
  // it.
  log::testing::Capture logs;
  auto state = AppState::create();
  ASSERT_TRUE(state);
  auto errors = logs.find("Failed to create audio cache dir: ", kCacheTarget);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, log::Level::Error);
  // The configured path is kept although the folder could not be made.
  EXPECT_EQ(state->audio_cache->dir, root / ".config/tessaran-desktop/audio-cache");
}

TEST_F(FoldersTest, SettingsFileSuppliesBackendConfig) {
  // Drops values left by earlier tests, so the defaults are what is read.
  settings::replace({});
  auto defaults = BackendConfig::from_settings();
  EXPECT_EQ(defaults.default_api_base_url, "http://127.0.0.1:8000");
  EXPECT_FALSE(defaults.recording_device_index);
  EXPECT_FALSE(defaults.sherpa_model_path);

  auto file = mkdir("conf") / "settings.json";
  std::ofstream(file) << R"({"default_api_base_url":"https://api.example.test","firebase_api_key":"k","other":1})";
  // load returns an error text, so nothing means success.
  EXPECT_EQ(settings::load(file), std::nullopt);
  auto cfg = BackendConfig::from_settings();
  EXPECT_EQ(cfg.default_api_base_url, "https://api.example.test");
  EXPECT_EQ(cfg.firebase_api_key, "k");
  EXPECT_EQ(cfg.google_client_id, "local-desktop-client");  // missing key: default
  // "other" is the number 1 in the file, and a value that is not a string is treated like a
  // missing key.
  EXPECT_EQ(settings::get("other", "fallback"), "fallback");  // not a text

  std::ofstream(file) << "not json";
  auto err = settings::load(file);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("is not a JSON object"), std::string::npos);
  EXPECT_EQ(BackendConfig::from_settings().default_api_base_url, "https://api.example.test");  // kept
  // A missing file is not an error, unlike one that cannot be parsed.
  EXPECT_EQ(settings::load(root / "missing.json"), std::nullopt);
  // The store outlives the fixture, so the example address must not reach later tests.
  settings::replace({});
}

}  // namespace
}  // namespace tessaran
