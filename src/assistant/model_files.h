// Where the local language model's files live, and which of them are installed.
#pragma once

#include "net/download.h"
#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::assistant {

namespace fs = std::filesystem;

inline constexpr const char* kGemmaModelTarget = "tessaran_desktop_lib::commands::gemma_model_commands";

inline constexpr std::array<const char*, 3> kModelNames = {
    "gemma-4-E2B-it-Q4_K_M.gguf", "gemma-4-E2B-it-Q4_0.gguf", "gemma-4-E2B-it-Q5_K_M.gguf"};
inline constexpr std::array<const char*, 4> kMmprojNames = {
    "mmproj-gemma-4-e2b-it-q4_0.gguf", "mmproj-F16.gguf", "mmproj-BF16.gguf", "mmproj-F32.gguf"};
inline constexpr std::array<const char*, 3> kModelVariants = {"Q4_K_M", "Q4_0", "Q5_K_M"};

struct InstallableFile {
  const char* name;
  const char* hub_path;
};
inline constexpr std::array<InstallableFile, 2> kInstallableFiles = {{
    {"gemma-4-E2B-it-Q4_0.gguf", "/unsloth/gemma-4-E2B-it-GGUF/resolve/main/gemma-4-E2B-it-Q4_0.gguf"},
    {"mmproj-gemma-4-e2b-it-q4_0.gguf",
     "/gguf-org/gemma-4-e2b-it-gguf/resolve/main/mmproj-gemma-4-e2b-it-q4_0.gguf"},
}};

// The first of app_folders::language_model_folders(), created with its missing parents; or the error text.
Outcome<fs::path> gemma_model_dir();

// The first existing model file over those folders, or the error text.
Outcome<fs::path> find_gguf_model();
std::optional<fs::path> find_mmproj_file();

// GemmaModelStatus for the found files against the model directory.
nlohmann::ordered_json model_status(const fs::path& model_dir, const std::optional<fs::path>& model,
                                    const std::optional<fs::path>& mmproj);

// Progress events: one when the written count d reaches or passes a multiple
// of 512 KiB with a piece, and one at the announced end.
inline constexpr uint64_t kProgressStep = 524'288;
inline bool progress_due(uint64_t written, uint64_t piece, std::optional<uint64_t> total) {
  return download::progress_due(written, piece, total, kProgressStep);
}
// Progress of the whole download of `count` files while file `index` is at
// `file_percent` (double precision, in this order).
inline double download_percent(double file_percent, uint32_t index, uint32_t count) {
  return download::overall_percent(file_percent, index, count);
}

// True when `dir`'s components begin `path`.
bool path_inside(const fs::path& path, const fs::path& dir);

}  // namespace tessaran::assistant
