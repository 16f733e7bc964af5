// The key that seals credentials.json. Kept in the Secret Service; where no
// Secret Service answers, in a file of its own (mode 0600) beside the
// credentials, with one warning.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::auth {

inline constexpr size_t kCredentialsKeyBytes = 32;

// The key to seal with, created (and stored) when there is none yet. Error text
// on failure.
std::optional<std::string> sealing_key(const std::filesystem::path& folder, std::string& key);

// Every key that may have sealed an existing file: the Secret Service's, then
// the key file's. Creates nothing.
std::vector<std::string> unsealing_keys(const std::filesystem::path& folder);

}  // namespace tessaran::auth
