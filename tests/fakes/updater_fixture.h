// Signing keys made with Debian's minisign at test time, release packages laid
// out as the install rules lay them out, and an installed copy in a folder of
// the test's own.
#pragma once

#include "shell/updater_install.h"
#include "support/base64.h"
#include "platform/read_file.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessaran::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::string s;
  files::read_whole_file(p, s);
  return s;
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string sh_quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A folder removed with everything in it.
struct Scratch {
  fs::path path;
  explicit Scratch(const std::string& tag) {
    path = fs::temp_directory_path() / ("tessaran-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A minisign key pair without a password.
struct SigningKey {
  fs::path secret, public_file;
  SigningKey(const fs::path& dir, const std::string& name) : secret(dir / (name + ".key")), public_file(dir / (name + ".pub")) {
    fs::create_directories(dir);
    if (!run("minisign -G -W -f -p " + sh_quote(public_file) + " -s " + sh_quote(secret)))
      throw std::runtime_error("minisign -G failed (is minisign installed?)");
  }
  // As the settings hold it: the base64 of the public-key file.
  std::string setting() const;
  // Signs `file` ("-l": the legacy format over the file itself) and returns the
  // signature file's text.
  std::string sign(const fs::path& file, bool legacy = false, const std::string& trusted = "timestamp:0\tfile:pkg") const {
    fs::path sig = file;
    sig += ".minisig";
    fs::remove(sig);
    if (!run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sh_quote(secret) + " -m " + sh_quote(file) +
             " -x " + sh_quote(sig) + " -t '" + trusted + "'"))
      throw std::runtime_error("minisign -S failed");
    return slurp(sig);
  }
};

inline std::string base64_of(const std::string& text) { return base64::encode(text); }

inline std::string SigningKey::setting() const { return base64_of(slurp(public_file)); }

// An install folder as the install rules make it: the program (a script that
// prints its version), the install record, a library.
inline void lay_out_install_folder(const fs::path& folder, const std::string& version) {
  write_text(folder / updater::kProgramFile, "#!/bin/sh\necho " + version + "\n");
  fs::permissions(folder / updater::kProgramFile, fs::perms(0755));
  write_text(folder / updater::kInstallRecord, nlohmann::json{{"version", version}, {"kind", "tar.gz"}}.dump());
  write_text(folder / "_libs" / "libengine.so", "engine " + version);
}

// A release package of `version`: the tree below a prefix, tar.gz.
inline fs::path make_package(const fs::path& dir, const std::string& version) {
  const fs::path tree = dir / ("tree-" + version);
  fs::remove_all(tree);
  lay_out_install_folder(tree / updater::kPackageInstallFolder, version);
  write_text(tree / "share" / "applications" / "x.desktop", "[Desktop Entry]\n");
  fs::create_directories(tree / "bin");
  fs::create_symlink("../lib/tessaran-desktop/tessaran-desktop", tree / "bin" / "tessaran-desktop");
  const fs::path package = dir / ("tessaran-desktop-" + version + "-linux-x86_64.tar.gz");
  fs::remove(package);
  if (!run("tar -czf " + sh_quote(package) + " -C " + sh_quote(tree) + " ."))
    throw std::runtime_error("tar failed");
  return package;
}

}  // namespace tessaran::testing
