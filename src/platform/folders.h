// The user's folders. A folder counts as found only when it exists.
#pragma once

#include <filesystem>
#include <optional>

namespace tessaran::folders {

namespace fs = std::filesystem;

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
std::optional<fs::path> roaming_app_data();
// Local application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<fs::path> local_app_data();
// The same two places whether or not they exist yet (nothing only when the
// environment names neither).
std::optional<fs::path> roaming_app_data_location();
std::optional<fs::path> local_app_data_location();
// XDG user folders (user-dirs.dirs), else the usual names under $HOME.
std::optional<fs::path> documents();
// Where the desktop's user-dirs put Downloads, whether or not it exists yet: the
// user-dirs.dirs value, else ~/Downloads.
std::optional<fs::path> downloads_location();
std::optional<fs::path> desktop();
// $HOME.
std::optional<fs::path> profile();
// $XDG_RUNTIME_DIR when it is a folder.
std::optional<fs::path> runtime();
// Whether `p` is a folder itself (not a link to one) that belongs to the user.
bool owned_by_user(const fs::path& p);

// The user-dirs.dirs value of `key` ("XDG_DESKTOP_DIR"), expanded; exists or not.
std::optional<fs::path> xdg_user_dir(const char* key);

}  // namespace tessaran::folders
