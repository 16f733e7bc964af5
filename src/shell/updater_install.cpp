/*
 * Replaces an installed copy with the contents of a package, and clears away what earlier
 * replacements left. A caller takes the folder from make_work_folder and hands it to
 * install_package, which unpacks into it, checks the result, exchanges it with the install folder
 * and parks the old copy at previous_copy. Work folders and the parked copy carry names from
 * hidden_name and lie in the install folder's parent, which is how remove_leftovers finds them at
 * a later start. No signature is checked here, so the package must already be verified.
 */
#include "shell/updater_install.h"

#include "platform/exchange.h"
#include "platform/file_system.h"
#include "shell/updater_manifest.h"
#include "net/archive.h"
#include "platform/read_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tessaran::updater {
namespace {

namespace fs = std::filesystem;

// 4 GiB, the limit extract_tar gets for the unpacked contents; the ull suffix keeps the shift in
// 64 bits.
constexpr uint64_t kMaxUnpackedBytes = 4ull << 30;

// For a folder /opt/app and ".update-" this gives ".app.update-". Creating and cleaning up both
// build their names here, so they must keep using the same suffixes.
std::string hidden_name(const Installation& i, std::string_view suffix) {
  return "." + i.folder.filename().string() + std::string(suffix);
}

// Compares whole path components after resolving links, so /a/bc is not within /a/b, while a
// folder counts as within itself.
bool within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  auto a = fs::weakly_canonical(inner, ec), b = fs::weakly_canonical(outer, ec);
  auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return bi == b.end();
}

// What a staged install folder must hold to replace the running one.
std::optional<std::string> check_staged(const fs::path& root, std::string_view version) {
  std::string why;
  // The staged folder goes through the same reader as a running copy, so what passes here is
  // recognised as an installation after the swap.
  auto staged = read_installation(root, &why);
  if (!staged) return fmt::format("The package does not hold an install folder: {}", why);
  auto want = Version::parse(version), got = Version::parse(staged->version);
  // Compared by precedence and not as text: a record of 1.2.0+5 satisfies an offer of 1.2.0.
  if (!want || !got || compare(*want, *got) != 0)
    return fmt::format("The package holds version {}, not the offered {}", staged->version, version);
  std::error_code ec;
  const auto program = fs::status(root / kProgramFile, ec);
  // The owner's execute bit survives unpacking because install_package asks extract_tar for
  // keep_executable.
  if (ec || !fs::is_regular_file(program) || (program.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return fmt::format("The package has no program {}", kProgramFile);
  return std::nullopt;
}

}  // namespace

// `why` must not be null; it is written only when the result is nullopt.
std::optional<Installation> read_installation(const fs::path& folder, std::string* why) {
  std::string text;
  if (auto e = files::read_whole_file(folder / kInstallRecord, text)) {
    *why = fmt::format("no {} in {} ({})", kInstallRecord, folder.string(), *e);
    return std::nullopt;
  }
  // With exceptions off, malformed JSON gives a discarded value, which is no object, so it ends in
  // the same message as a missing field.
  auto record = nlohmann::json::parse(text, nullptr, false);
  auto field = [&](const char* key) -> std::optional<std::string> {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = field("version"), kind = field("kind");
  if (!version || !kind) {
    *why = fmt::format("{} in {} has no version or kind", kInstallRecord, folder.string());
    return std::nullopt;
  }
  return Installation{folder, *version, *kind};
}

Outcome<Installation> find_installation(const fs::path& program_folder) {
  std::string why;
  if (auto found = read_installation(program_folder, &why)) return *found;
  return fail(fmt::format("This copy runs from {}, which is not an installed copy ({}): it cannot update itself. "
                     "Install it from a release package or with cmake --install first",
                     program_folder.string(), why));
}

// The parent folder is used so that the later exchange and rename stay between neighbours instead
// of crossing file systems. The caller owns the folder and removes it.
Outcome<fs::path> make_work_folder(const Installation& installation) {
  auto made = files::create_unique_folder(installation.folder.parent_path(), hidden_name(installation, ".update-"));
  if (!made)
    return fail(fmt::format("Cannot update: no work folder beside {} ({})", installation.folder.string(), made.error()));
  return made.take();
}

fs::path previous_copy(const Installation& installation) {
  return installation.folder.parent_path() / hidden_name(installation, ".previous");
}

std::optional<std::string> install_package(const Installation& installation, const fs::path& package,
                                           const fs::path& work, std::string_view version,
                                           const fs::path& running_folder) {
  const fs::path root = work / "root";
  if (auto e = archive::extract_tar(package, root,
                                    {.only_under = kPackageInstallFolder, .keep_executable = true,
                                     .max_bytes = kMaxUnpackedBytes}))
    return fmt::format("The package could not be unpacked: {}", *e);
  std::error_code ec;
  // This folder becomes the install folder itself, so its mode is set outright: other users must
  // be able to enter and read it.
  fs::permissions(root, fs::perms(0755), fs::perm_options::replace, ec);
  if (auto e = check_staged(root, version)) return e;

  const fs::path previous = previous_copy(installation);
  // symlink_status does not follow links, so a dangling link under this name is found and removed
  // too.
  if (fs::exists(fs::symlink_status(previous, ec))) {
    // After one update without a restart, the running program's files are in the previous copy.
    // Removing it would take them away, so a second update is refused until the restart.
    if (within(running_folder, previous))
      return std::string("An update is already installed: restart the program before installing another");
    fs::remove_all(previous, ec);
    if (ec) return fmt::format("Cannot remove the earlier copy {}: {}", previous.string(), ec.message());
  }
  files::sync_file_system(root);  // everything below reaches the disk before the swap makes it live
  // Up to here the install folder has not been touched, so each earlier return leaves it as it
  // was.
  if (auto e = files::exchange(installation.folder, root))
    return fmt::format("Cannot replace the install folder {}: {}", installation.folder.string(), *e);
  // The running copy now sits at `root`; it stays until the new one has started.
  fs::rename(root, previous, ec);
  return std::nullopt;
}

std::vector<fs::path> remove_leftovers(const Installation& installation, const fs::path& running_folder) {
  std::vector<fs::path> removed;
  const std::string previous = hidden_name(installation, ".previous");
  const std::string work = hidden_name(installation, ".update-");
  std::error_code ec;
  // If the parent cannot be listed, the iterator equals the end and nothing is removed.
  for (const auto& entry : fs::directory_iterator(installation.folder.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    // The previous copy must match by its whole name, a work folder by its prefix, since its
    // ending is unique to each update.
    if (name != previous && name.rfind(work, 0) != 0) continue;
    if (within(running_folder, entry.path())) continue;
    std::error_code rm;
    fs::remove_all(entry.path(), rm);
    // A folder that could not be removed completely is left out of the result; a later call tries
    // it again.
    if (!rm) removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace tessaran::updater
