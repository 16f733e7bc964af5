/*
 * Reads minisign public keys and signatures and checks a package against them with libsodium's
 * Ed25519 functions. parse_public_key and parse_signature turn text into fixed-size fields;
 * verify_file then takes either a digest computed earlier or the mapped file, and passes on to
 * verify_digest or verify. Both paths compare the key id, check the package signature and finish
 * with the global signature over the trusted comment, and succeed only with nullopt. FileHash lets
 * a caller compute the digest piece by piece while the data arrives.
 */
#include "shell/updater_minisign.h"

#include "platform/mapped_file.h"
#include "support/base64.h"

#include <fmt/format.h>

#include <cstring>
#include <vector>

namespace tessaran::updater {
namespace {

// The trailing space belongs to both prefixes. For the trusted comment it matters doubly: what
// follows the prefix is signed, so a shorter prefix would add a space to the signed text.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The file's text: given as is, or as the base64 of it; nullopt when it is neither.
// White space around the text is no part of it, in either form.
std::optional<std::string> file_text(std::string_view input) {
  input = trim(input);
  // The prefix tells the two forms apart, as its colon and spaces cannot occur in base64. Decoded
  // text is not tested for it here; the parsers check their first line themselves.
  if (starts_with(input, kUntrusted)) return std::string(input);
  std::string text;
  // This overload returns an error when decoding fails, so a set value means failure.
  if (base64::decode_strict(input, text)) return std::nullopt;
  return std::string(trim(text));
}

// The lines of a file, without line ends; trailing empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The <= lets text that ends in a line end produce one last empty line, which the loop below
  // drops. Empty lines in the middle stay and count towards the parsers' line totals.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::optional<std::vector<uint8_t>> decode_line(std::string_view line) {
  auto decoded = base64::decode_strict(line);
  if (!decoded) return std::nullopt;
  return decoded.take();
}

void ensure_sodium() {
  // A static local is initialised once, even when several threads arrive together, so each entry
  // point can call this at no real cost.
  static const int ready = sodium_init();
  (void)ready;  // 1 when already initialised, 0 the first time; -1 cannot happen on Linux
}

// The global signature covers the 64 signature bytes followed by the comment: a 10-byte comment
// makes 74 signed bytes. This ties the comment to this one signature, so it cannot be moved to
// another.
std::optional<std::string> check_global(const PublicKey& key, const Signature& sig) {
  std::string signed_text(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_text += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), key.key.data()) != 0)
    return std::string("The package signature's trusted comment does not verify with the update signing key");
  return std::nullopt;
}

// The id only names a key and proves nothing; the signature check decides. Comparing it first
// gives a message with both ids instead of a bare verification failure.
std::optional<std::string> check_key_id(const PublicKey& key, const Signature& sig) {
  if (sig.key_id != key.key_id)
    return fmt::format("The package is signed with key {}, not with the update signing key {}", key_id_text(sig.key_id),
                       key_id_text(key.key_id));
  return std::nullopt;
}

constexpr const char* kBadSignature = "The package signature does not verify with the update signing key";

}  // namespace

std::string key_id_text(const KeyId& id) {
  uint64_t n = 0;
  // The id is stored with its lowest byte first, so the loop runs from the last byte down: bytes
  // 34 12 followed by six zeros print as 1234, without padding.
  for (int i = 7; i >= 0; --i) n = n << 8 | id[size_t(i)];
  return fmt::format("{:X}", n);
}

Outcome<PublicKey> parse_public_key(std::string_view input) {
  auto refused = [](const char* why) { return fail(fmt::format("Invalid update signing key: {}", why)); };
  auto text = file_text(input);
  if (!text) return refused("neither a minisign public key file nor base64 of one");
  auto lines = lines_of(*text);
  // Exactly two lines: the untrusted comment, which is not checked further, and the key line.
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) return refused("not a minisign public key file");
  auto bytes = decode_line(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 2 and 10 below.
  if (!bytes || bytes->size() != 42) return refused("the key line is not 42 bytes of base64");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return refused("not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Outcome<Signature> parse_signature(std::string_view input) {
  auto refused = [](const char* why) { return fail(fmt::format("Invalid package signature: {}", why)); };
  auto text = file_text(input);
  if (!text) return refused("neither a minisign signature file nor base64 of one");
  auto lines = lines_of(*text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return refused("not a minisign signature file");
  auto sig_bytes = decode_line(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig_bytes || sig_bytes->size() != 74) return refused("the signature line is not 74 bytes of base64");
  Signature sig;
  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file's bytes themselves; the case of
  // the second letter decides which path verify takes.
  if ((*sig_bytes)[0] == 'E' && (*sig_bytes)[1] == 'D')
    sig.prehashed = true;
  else if (!((*sig_bytes)[0] == 'E' && (*sig_bytes)[1] == 'd'))
    return refused("unknown signature algorithm");
  std::memcpy(sig.key_id.data(), sig_bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), sig_bytes->data() + 10, 64);
  // Must stay byte for byte as in the file, since check_global verifies exactly this text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_line(lines[3]);
  if (!global || global->size() != 64) return refused("the global signature is not 64 bytes of base64");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

FileHash::FileHash() {
  ensure_sodium();
  // Unkeyed, with 64 bytes of output; the length must agree with the Blake2b512 that final()
  // fills.
  crypto_generichash_blake2b_init(&state_, nullptr, 0, 64);
}

// How the data is cut into pieces does not change the digest, only their order does.
void FileHash::update(std::string_view piece) {
  crypto_generichash_blake2b_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Ends the hash: call it once, after the last update, and use a new object for another file.
Blake2b512 FileHash::final() {
  Blake2b512 out{};
  crypto_generichash_blake2b_final(&state_, out.data(), out.size());
  return out;
}

// Needs the whole file in memory. A prehashed signature is reduced to its digest and handed over;
// the rest of the function handles signatures over the raw bytes.
std::optional<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view file_bytes) {
  if (sig.prehashed) {
    FileHash hash;
    hash.update(file_bytes);
    return verify_digest(key, sig, hash.final());
  }
  ensure_sodium();
  if (auto e = check_key_id(key, sig)) return e;
  if (crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(file_bytes.data()),
                                  file_bytes.size(), key.key.data()) != 0)
    return std::string(kBadSignature);
  return check_global(key, sig);
}

std::optional<std::string> verify_digest(const PublicKey& key, const Signature& sig, const Blake2b512& digest) {
  ensure_sodium();
  if (!sig.prehashed) return std::string("Invalid package signature: a legacy signature covers the file, not its digest");
  if (auto e = check_key_id(key, sig)) return e;
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return std::string(kBadSignature);
  return check_global(key, sig);
}

std::optional<std::string> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file,
                                       const std::optional<Blake2b512>& digest) {
  // The digest spares a second read of the file, so it must come from the very bytes that were
  // written there. For a signature over the raw bytes it is of no use, and the file is mapped even
  // when a digest is given.
  if (sig.prehashed && digest) return verify_digest(key, sig, *digest);
  files::MappedFile mapped;
  if (auto e = mapped.map(file)) return fmt::format("Cannot read the package {}: {}", file.string(), *e);
  // A view into the mapping, so `mapped` has to stay alive until verify returns.
  const auto bytes = mapped.bytes();
  return verify(key, sig, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tessaran::updater
