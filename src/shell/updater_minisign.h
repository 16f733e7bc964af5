// Verification of minisign signatures (Ed25519 through libsodium): the public
// key file, the signature file ("Ed": over the file itself, "ED": over its
// BLAKE2b-512), the global signature over the signature and the trusted comment,
// and matching key ids. Every failure is a text; nothing is accepted by default.
#pragma once

#include "support/outcome.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::updater {

using KeyId = std::array<uint8_t, 8>;
using Blake2b512 = std::array<uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The key as minisign prints it: the 8 id bytes as one little-endian number in
// upper-case hex without leading zeros.
std::string key_id_text(const KeyId& id);

// A public-key file's text, or (as the settings hold it) the base64 of that text.
Outcome<PublicKey> parse_public_key(std::string_view text_or_base64);

// A signature file's text, or (as manifests hold it) the base64 of that text.
Outcome<Signature> parse_signature(std::string_view text_or_base64);

// BLAKE2b-512 computed piece by piece while a file arrives.
class FileHash {
 public:
  FileHash();
  void update(std::string_view piece);
  Blake2b512 final();

 private:
  crypto_generichash_blake2b_state state_;
};

// Checks the key ids, the signature over the message (the file's bytes, or for a
// prehashed signature the digest of them) and the global signature. nullopt when
// all three hold, else the failure text.
std::optional<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view file_bytes);
std::optional<std::string> verify_digest(const PublicKey& key, const Signature& sig, const Blake2b512& digest);

// The file on disk: a prehashed signature is checked against `digest` when the
// caller already has it (computed while downloading), else the file is read.
std::optional<std::string> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file,
                                       const std::optional<Blake2b512>& digest = std::nullopt);

}  // namespace tessaran::updater
