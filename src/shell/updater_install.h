// The installed copy and its replacement: a verified package is unpacked into a
// work folder beside the install folder, checked, and swapped in by rename; the
// previous copy stays until the next start.
#pragma once

#include "support/outcome.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::updater {

// The install record in the install folder, written by the install rules.
inline constexpr const char* kInstallRecord = "install.json";
inline constexpr const char* kProgramFile = "tessaran-desktop";
// Where a release package holds the install folder, relative to the prefix it
// unpacks into.
inline constexpr const char* kPackageInstallFolder = "lib/tessaran-desktop";

struct Installation {
  std::filesystem::path folder;  // holds the program and the install record
  std::string version;           // as recorded
  std::string kind;              // package kind, for the manifest's "{target}-{kind}" entry
};

// The install record of a folder; nullopt and the reason when there is none or
// it is malformed.
std::optional<Installation> read_installation(const std::filesystem::path& folder, std::string* why);

// The installed copy that the program in `program_folder` belongs to, or the
// error text saying that it cannot update itself (a build tree, for one).
Outcome<Installation> find_installation(const std::filesystem::path& program_folder);

// A new work folder for one update beside the install folder
// (".{name}.update-XXXXXX"), or the error text.
Outcome<std::filesystem::path> make_work_folder(const Installation& installation);

// Unpacks the install folder of a verified package into `work`, checks that it
// holds the program of `version`, and swaps it with the install folder; the
// previous copy moves to ".{name}.previous". Nothing of the running copy changes
// unless every step before the swap succeeded. `running_folder` is where the
// running program's files are now (a copy that already swapped once runs from
// the previous copy and must restart first). nullopt, or the error text.
std::optional<std::string> install_package(const Installation& installation, const std::filesystem::path& package,
                                           const std::filesystem::path& work, std::string_view version,
                                           const std::filesystem::path& running_folder);

// The previous copy of an install folder.
std::filesystem::path previous_copy(const Installation& installation);

// At the start of an installed copy: removes the previous copy and the work
// folders that earlier updates left, except a folder the program runs from.
// Returns the folders removed.
std::vector<std::filesystem::path> remove_leftovers(const Installation& installation,
                                                    const std::filesystem::path& running_folder);

}  // namespace tessaran::updater
