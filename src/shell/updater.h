// The updater behind the page's shell operations updater.check,
// updater.download, updater.install and updater.downloadAndInstall: the release manifest at the endpoint of the
// installation's configuration, offers kept by handle, the package downloaded with
// progress and verified with its public key before anything is unpacked, then
// installed by swapping the install folder. The restart is process.relaunch.
#pragma once

#include "shell/updater_manifest.h"
#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessaran::shell {
class ShellOperations;
}

namespace tessaran::updater {

inline constexpr const char* kTarget = "tessaran_desktop_lib::shell::updater";
// The update configuration that comes with the installation, in the program's
// folder: {"endpoint": the release manifest's address, "pubkey": the base64 of a
// minisign public-key file}. The install step puts it there (the CMake option
// TESSARAN_UPDATER_CONFIG); scripts/run.sh writes the build tree's.
inline constexpr const char* kConfigFile = "updater.json";

// The most a package download may hold when the manifest gives no size.
inline constexpr uint64_t kMaxPackageBytes = 512ull << 20;

struct Config {
  std::string endpoint;
  std::string public_key;  // base64 of a minisign public-key file
  std::string current_version;
  std::string target = platform_target();
  std::string kind;     // of the installed copy; "" for a build tree
  std::string source;   // the configuration file, named in the messages
  std::string problem;  // why that file could not be read; "" when it could or is missing
};

// The endpoint and key of the configuration file in `program_folder` (none
// without one), the running version, and the kind of the installed copy.
Config installation_config(const std::filesystem::path& program_folder, const std::string& current_version);
// installation_config of the running program's folder.
Config configured(const std::string& current_version);

// Fetches the manifest (time-out 30 s) and picks this copy's release: nullopt
// when there is none newer (also for an answer 204 No Content), else the release;
// an error text for a missing key (in Japanese, for the user), an unreadable
// configuration file or a key that cannot be read, an address that is not https (http only for a loopback host), a failed
// request or a malformed manifest.
Outcome<std::optional<Release>> check(const Config& config);

struct Progress {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<uint64_t> content_length;  // Started, when the server says
  uint64_t chunk_length = 0;               // Progress: bytes since the previous message
};
// {"event":"Started","data":{"contentLength":N}} and so on, as the page reads them.
nlohmann::json to_json(const Progress& p);

// Downloads the release's package into `file` (created, must not exist; no more
// than the manifest's size, else kMaxPackageBytes),
// reporting Started and Progress (at most every 100 ms; the chunk lengths add up
// to the bytes received), and verifies its signature with `public_key`. nullopt
// only when the file is complete and verified; the caller removes it otherwise.
std::optional<std::string> download_verified(const Release& release, const std::string& public_key,
                                             const std::filesystem::path& file,
                                             const std::function<void(const Progress&)>& on_progress);

struct Installation;

// What updater.downloadAndInstall does with an offer: a work folder beside the
// install folder, the verified download, Finished, the staged install and the
// swap. On failure the work folder is removed and the install folder is as it was.
std::optional<std::string> download_and_install(const Installation& installation, const Release& release,
                                                const std::string& public_key,
                                                const std::filesystem::path& running_folder,
                                                const std::function<void(const Progress&)>& on_progress);

// The offers the page holds by handle. The same release offered again keeps its
// handle; the oldest of more than 8 is forgotten.
uint64_t keep_offer(const Release& release);
std::optional<Release> find_offer(uint64_t handle);

// The reply of updater.check for an offer: version, currentVersion, date, body,
// rawJson and handle.
nlohmann::ordered_json offer_json(const Release& release, const std::string& current_version, uint64_t handle);

// Adds updater.check, updater.download ({handle, channel}: the verified package
// kept for the handle), updater.install ({handle}: installs what was downloaded)
// and updater.downloadAndInstall to the shell's operations; one download or
// install runs at a time.
void register_operations(shell::ShellOperations& ops);

// At the start of an installed copy: removes what an earlier update left behind
// (the previous copy once the new one runs, the work folders of failed ones).
void finish_previous_update();

}  // namespace tessaran::updater
