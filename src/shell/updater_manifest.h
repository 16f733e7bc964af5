// The release manifest: versions, and which entry of it applies to this copy.
#pragma once


#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::updater {

// A semantic version (MAJOR.MINOR.PATCH, optional -prerelease and +build; a
// leading "v" is allowed), ordered by the semantic-versioning rules.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string text;                     // as given, without a leading "v"

  static std::optional<Version> parse(std::string_view text);
  // <0, 0, >0; the build part does not count.
  friend int compare(const Version& a, const Version& b);
};

// The release this copy is offered.
struct Release {
  std::string version;
  std::string notes;                    // empty when the manifest has none
  std::optional<std::string> pub_date;  // as the manifest gives it
  std::string url;
  std::string signature;  // the minisign signature file, base64 as manifests hold it
  std::string entry;      // the platform key it came from, or "" for the top level
  std::optional<uint64_t> size;  // the package's length in bytes, when the entry gives it
  nlohmann::json raw;     // the whole manifest
};

// "linux-x86_64" for this build.
std::string platform_target();

// Picks this copy's package from a manifest: the entry `target`, then
// `target`-`kind`, then `url` and `signature` at the top level. nullopt when the
// manifest's version is not newer than `current`; an error text when the manifest
// is malformed or lacks this platform's url or signature.
Outcome<std::optional<Release>> select_release(const nlohmann::json& manifest, std::string_view current,
                                               std::string_view target, std::string_view kind);

}  // namespace tessaran::updater
