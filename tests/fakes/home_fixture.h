// A throw-away home folder with the XDG variables pointed into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessaran::testing {

// Gives each test an empty HOME and puts the environment back afterwards. The other listed
// variables stay unset, so code under test falls back to what it derives from HOME.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessaran-home-XXXXXX";
    // mkdtemp writes the final name into its argument, hence the writable array.
    root = mkdtemp(tmpl);
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TESSARAN_SETTINGS", "TESSARAN_DIALOG_CAPTURE"}) {
      const char* old = std::getenv(v);
      // Copied before the unset; nullopt marks a variable that did not exist, as opposed to an
      // empty one.
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    setenv("HOME", root.c_str(), 1);
  }
  void TearDown() override {
    for (auto& [k, v] : saved) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
    std::filesystem::remove_all(root);
  }
  std::filesystem::path mkdir(const std::filesystem::path& rel) {
    std::filesystem::create_directories(root / rel);
    return root / rel;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path root;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace tessaran::testing
