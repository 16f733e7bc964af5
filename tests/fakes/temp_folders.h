// A private home for one test process: the XDG config and data folders under a
// temporary directory, removed at the end.
#pragma once

#include "platform/app_folders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaran::testing {

struct TempFolders {
  std::filesystem::path root;

  explicit TempFolders(const std::string& tag)
      : root(std::filesystem::temp_directory_path() / ("tessaran-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "data");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~TempFolders() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // The first model directory candidate.
  std::filesystem::path model_dir() const { return root / "config" / app_folders::kAppIdentifier / "models"; }
  std::filesystem::path second_model_dir() const { return root / "data" / "Tessaran" / "models"; }
};

}  // namespace tessaran::testing
