// credentials.json: the refresh token and the user of the stored session,
// sealed with a key of the user's keyring (a file holding the plain JSON is
// still read). Written whole through files::save_whole, mode 0600 in a
// folder of mode 0700.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::auth {

struct StoredCredentials {
  std::string refresh_token;
  std::optional<std::string> user_info_json;
};

// app_folders::credentials_file().
std::filesystem::path credentials_path();

// Error text ("Serialize error: ", "Dir create error: ", "File write error: " + description).
std::optional<std::string> save_credentials(const std::string& refresh_token,
                                            const std::optional<std::string>& user_json);
// A missing file counts as removed. Error text "File delete error: " + description.
std::optional<std::string> delete_credentials();
// Nothing when the file is missing or cannot be read, unsealed or decoded.
std::optional<StoredCredentials> load_credentials();

// The sealed form: a header, then a secretbox (nonce, box). Exposed for tests.
inline constexpr std::string_view kSealedHeader = "TSCRED1\n";
std::optional<std::string> seal(std::string_view plain, const std::string& key);
std::optional<std::string> unseal(std::string_view sealed, const std::string& key);

}  // namespace tessaran::auth
