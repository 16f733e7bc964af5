// LC_NUMERIC set to a locale whose decimal mark is a comma (de_DE.UTF-8), as
// GTK's start-up does for a German user, for the life of the object. A system
// without that locale gets it generated once under the build folder (localedef,
// from the `locales` package's sources) and found through LOCPATH.
#pragma once

#include "platform/process.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaran::testing {

class CommaDecimalLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  CommaDecimalLocale() {
    if (const char* now = std::setlocale(LC_NUMERIC, nullptr)) previous_ = now;
    if (!std::setlocale(LC_NUMERIC, kName)) {
      generate();
      std::setlocale(LC_NUMERIC, kName);
    }
    const std::lconv* conv = std::localeconv();
    active_ = conv && std::string(conv->decimal_point) == ",";
    if (!active_ && error_.empty()) error_ = std::string(kName) + " has no comma as its decimal mark";
  }
  ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  bool active() const { return active_; }
  const std::string& error() const { return error_; }

 private:
  void generate() {
    namespace fs = std::filesystem;
    const char* build = std::getenv("TESSARAN_BUILD_DIR");
    const fs::path dir = fs::path(build ? build : fs::temp_directory_path().string()) / "test-locales";
    const fs::path target = dir / kName;
    std::error_code ec;
    if (!fs::exists(target / "LC_NUMERIC", ec)) {
      // Made aside and renamed into place, so that parallel test processes never
      // see half a locale.
      const fs::path made = dir / ("made-" + std::to_string(::getpid()));
      fs::create_directories(dir, ec);
      fs::remove_all(made, ec);
      const auto localedef = process::find_on_path("localedef").value_or("/usr/bin/localedef");
      auto run = process::run_captured({localedef.string(), "-i", "de_DE", "-f", "UTF-8", made.string()},
                                       std::chrono::seconds(60));
      if (!fs::exists(made / "LC_NUMERIC", ec)) {
        error_ = "localedef could not make " + std::string(kName) + " (is the locales package installed?): " +
                 (run.started ? run.err : run.error);
        fs::remove_all(made, ec);
        return;
      }
      fs::rename(made, target, ec);
      if (ec) fs::remove_all(made, ec);  // another process was first
    }
    setenv("LOCPATH", dir.c_str(), 1);
  }

  std::string previous_ = "C";
  std::string error_;
  bool active_ = false;
};

}  // namespace tessaran::testing
