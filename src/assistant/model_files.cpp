/*
 * Looks for the language model and its companion mmproj file by fixed names in the application's
 * model folders, and builds a JSON status from paths handed to it. Nothing is cached: each search
 * and each size goes back to the file system. model_status does no searching, so its answer is
 * only as fresh as the paths its caller passes in.
 */
#include "assistant/model_files.h"

#include "platform/app_folders.h"

#include <fmt/format.h>

namespace tessaran::assistant {
namespace {

// Folder order outranks name order: the last name in the first folder wins over the first name in
// the second.
std::optional<fs::path> first_existing(const std::vector<fs::path>& dirs, const auto& names) {
  for (const auto& dir : dirs)
    for (const char* name : names) {
      std::error_code ec;
      fs::path p = dir / name;
      // symlink_status does not follow links, so a link whose target is gone still counts as
      // found; size_or_zero then gives 0 for it.
      if (fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec)) return p;
    }
  return std::nullopt;
}

uint64_t size_or_zero(const std::optional<fs::path>& p) {
  if (!p) return 0;
  std::error_code ec;
  auto n = fs::file_size(*p, ec);
  return ec ? 0 : n;
}

}  // namespace

Outcome<fs::path> gemma_model_dir() {
  auto dirs = app_folders::language_model_folders();
  if (dirs.empty()) return fail("No model directory candidates");
  std::error_code ec;
  // An existing folder is no error here: the call returns false but leaves `ec` clear.
  fs::create_directories(dirs.front(), ec);
  if (ec) return fail(ec.message());
  return dirs.front();
}

Outcome<fs::path> find_gguf_model() {
  auto dirs = app_folders::language_model_folders();
  if (auto p = first_existing(dirs, kModelNames)) return *p;
  std::string searched;
  for (size_t i = 0; i < dirs.size(); ++i) searched += (i ? ", " : "") + dirs[i].string();
  return fail(fmt::format("No GGUF model found. Searched: {}. Download the model from the settings screen", searched));
}

std::optional<fs::path> find_mmproj_file() {
  return first_existing(app_folders::language_model_folders(), kMmprojNames);
}

// Compares whole components as text, so "/a/bc" is not inside "/a/b", while a folder counts as
// inside itself.
bool path_inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

nlohmann::ordered_json model_status(const fs::path& model_dir, const std::optional<fs::path>& model,
                                    const std::optional<fs::path>& mmproj) {
  nlohmann::ordered_json j;
  j["isReady"] = model.has_value() && mmproj.has_value();
  j["modelPath"] = model ? nlohmann::ordered_json(model->string()) : nullptr;
  j["mmprojPath"] = mmproj ? nlohmann::ordered_json(mmproj->string()) : nullptr;
  nlohmann::ordered_json variant = nullptr;
  if (model) {
    std::string name = model->filename().string();
    for (const char* v : kModelVariants)
      if (name.find(v) != std::string::npos) {
        variant = v;
        break;
      }
  }
  j["modelVariant"] = variant;
  j["installedBytes"] = size_or_zero(model) + size_or_zero(mmproj);
  auto missing = nlohmann::ordered_json::array();
  // Names the installable file, though any of kModelNames satisfies the check: with only a Q5_K_M
  // model present, nothing is listed for the model.
  if (!model) missing.push_back(kInstallableFiles[0].name);
  if (!mmproj) missing.push_back(kInstallableFiles[1].name);
  j["missingFiles"] = missing;
  j["modelFilename"] = kInstallableFiles[0].name;
  j["mmprojFilename"] = kInstallableFiles[1].name;
  j["canDelete"] = (model && path_inside(*model, model_dir)) || (mmproj && path_inside(*mmproj, model_dir));
  return j;
}

}  // namespace tessaran::assistant
