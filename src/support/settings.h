// Deployment settings (backend and identity hosts, keys, model hosts). Read
// once at start from a JSON object in the settings file;
// a key that is missing there takes the default its caller gives, which points
// at the local stand-in service.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::settings {

// The environment variable that names another settings file.
inline constexpr const char* kPathVar = "TESSARAN_SETTINGS";
// Origin of the local stand-in service, the default of every host setting.
inline constexpr const char* kLocalServiceOrigin = "http://127.0.0.1:8000";

// Loads the file; a missing file leaves every default in force. Returns an error
// text when the file exists but is not a JSON object (defaults stay in force).
std::optional<std::string> load(const std::filesystem::path& file);

std::string get(std::string_view key, std::string_view fallback);

// Replaces the loaded values (tests).
void replace(nlohmann::json values);

}  // namespace tessaran::settings
