// Where models live, and the downloads of the speech and translation models.
#pragma once

#include "support/outcome.h"

#include "net/download.h"
#include "stt/model_catalog.h"
#include "support/app_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaran::stt {

inline constexpr const char* kModelCommandsTarget = "tessaran_desktop_lib::commands::model_commands";
inline constexpr const char* kTranslationModelCommandsTarget =
    "tessaran_desktop_lib::commands::translation_model_commands";
inline constexpr const char* kArchiveName = "model-download.tar.bz2";
// Groups of the download registry (net/download.h).
inline constexpr const char* kSpeechDownloads = "speech-model";
inline constexpr const char* kTranslationDownloads = "translation-model";

// "Tessaran/models" under the local application data, else the profile, else relative.
std::filesystem::path speech_models_dir();
std::filesystem::path speech_model_dir();

// The names of the files missing from `dir`, in the given order.
std::vector<std::string> missing_files(const std::filesystem::path& dir, const std::vector<std::string>& names);

// A path as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string path_json(const std::filesystem::path& p);

// Appends `"missingFiles":[...]` to an object being written, after a comma unless
// `first` (the member is the object's first).
void serialize_missing_files(std::string& out, bool first, const std::vector<std::string>& names);

// The request of one model download: user agent "TessaranDesktop/1.0", up to 10
// redirects. Under the transfer rule; nullopt and the reason in `error` otherwise.
std::optional<download::Request> build_download_client(const std::string& url, std::string* error);

using download::progress_due;

struct DownloadProgress {
  std::optional<std::string> language;  // translation downloads only, written first
  std::string file_name;
  uint64_t file_index = 0;
  uint64_t total_files = 0;
  uint64_t bytes_downloaded = 0;
  std::optional<uint64_t> total_bytes;
  double percent = 0;
};
nlohmann::ordered_json to_json(const DownloadProgress& p);
void emit_model_download_progress(AppHandle& app, const DownloadProgress& p);

// {"isReady","modelDir","missingFiles"} as JSON text.
std::string check_model_status();
// The speech model folder's path, or an error text.
Outcome<std::filesystem::path> download_model(AppHandle& app, download::Registry& downloads);

struct TranslationModelSpec {
  std::string dir_name;
  std::string model_type;
  std::vector<std::string> files;
  std::string base_url;
  std::string display_name;
  uint32_t approx_size_mb = 0;
};
// The catalogue (stt/model_catalog.h) with the base URLs of the settings; the
// entry of a language key (exact), or "Unknown translation language: {}".
Outcome<TranslationModelSpec> lookup_translation_model(const std::string& language);
std::vector<std::pair<std::string, TranslationModelSpec>> translation_catalog();

std::string check_all_translation_models();
Outcome<std::filesystem::path> download_translation_model(AppHandle& app,
                                                                           download::Registry& downloads,
                                                                           const std::string& language);
std::optional<std::string> delete_translation_model(const download::Registry& downloads, const std::string& language);

}  // namespace tessaran::stt
