// The key that seals credentials.json. Kept in the user's keyring (the Secret
// Service); where the keyring does not answer at once (none running, locked,
// or one that would ask the user first), in a file of its own (mode 0600)
// beside the credentials, with one warning.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::auth {

inline constexpr size_t kCredentialsKeyBytes = 32;

// Where the key is kept when the platform has a keyring. Neither call shows a
// prompt or waits for one: a store that would have to ask (a locked keyring,
// no default keyring yet) answers Unavailable / false.
class KeyStore {
 public:
  enum class Lookup { Found, Missing, Unavailable };
  virtual ~KeyStore() = default;
  // `key` is set when Found.
  virtual Lookup lookup(std::string& key) = 0;
  virtual bool store(const std::string& key) = 0;
};

// The Secret Service of the session bus.
KeyStore& secret_service_key_store();
// The store sealing_key and unsealing_keys use from now on; nullptr brings the
// Secret Service back (tests put a fake in).
void use_key_store(KeyStore* store);

// The key to seal with, created (and stored) when there is none yet. Error text
// on failure.
std::optional<std::string> sealing_key(const std::filesystem::path& folder, std::string& key);

// Every key that may have sealed an existing file: the keyring's, then the key
// file's. Creates nothing.
std::vector<std::string> unsealing_keys(const std::filesystem::path& folder);

}  // namespace tessaran::auth
