/*
 * Keeps the session's refresh token and user text on disk as sealed JSON. Saving serialises the
 * two values, prepares the folder, fetches a key, seals and writes; loading reads the file, tries
 * the candidate keys and parses what opens. The header at the start of the file decides whether
 * loading unseals it or takes it as plain JSON. Saving and deleting return an error text, so an
 * empty optional means success there, while for loading, seal and unseal it means failure.
 */
#include "auth/credentials.h"

#include "auth/credentials_key.h"
#include "platform/app_folders.h"
#include "platform/read_file.h"
#include "platform/safe_save.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tessaran::auth {
namespace fs = std::filesystem;

fs::path credentials_path() { return app_folders::credentials_file(); }

// Lays the result out as header, nonce, then box, where the box is the MAC followed by the
// ciphertext. With the 8-byte header, 24-byte nonce and 16-byte MAC, 100 bytes of text give 148. A
// key of the wrong length is refused, because libsodium reads a fixed number of bytes from the
// pointer.
std::optional<std::string> seal(std::string_view plain, const std::string& key) {
  if (sodium_init() < 0 || key.size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  std::string out(kSealedHeader);
  const size_t head = out.size();
  out.resize(head + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + head);
  // A fresh random nonce for each sealing: a secretbox nonce must not repeat under the same key.
  // It is stored in the clear because unseal needs it.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
  return out;
}

std::optional<std::string> unseal(std::string_view sealed, const std::string& key) {
  if (sodium_init() < 0 || key.size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  if (sealed.substr(0, kSealedHeader.size()) != kSealedHeader) return std::nullopt;
  sealed.remove_prefix(kSealedHeader.size());
  // Keeps the two subtractions below from wrapping around; exactly 40 bytes after the header is a
  // valid box of empty text.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* box = nonce + crypto_secretbox_NONCEBYTES;
  const size_t box_len = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(box_len - crypto_secretbox_MACBYTES, '\0');
  // Opening checks the MAC, so a wrong key or an altered file fails here instead of yielding
  // garbage.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_len, nonce,
                                 reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return std::nullopt;
  return plain;
}

std::optional<std::string> save_credentials(const std::string& refresh_token,
                                            const std::optional<std::string>& user_json) {
  const fs::path path = credentials_path();
  nlohmann::ordered_json doc;
  doc["refresh_token"] = refresh_token;
  doc["user_info_json"] = user_json ? nlohmann::ordered_json(*user_json) : nlohmann::ordered_json(nullptr);
  std::string plain;
  try {
    // dump() throws on text that is not valid UTF-8; nothing on disk has been touched at this
    // point.
    plain = doc.dump();
  } catch (const std::exception& e) {
    return std::string("Serialize error: ") + e.what();
  }

  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "Dir create error: " + ec.message();
  // create_directories leaves an existing folder's mode alone, so the mode is set on every save.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return "Dir create error: " + ec.message();

  std::string key;
  if (auto err = sealing_key(folder, key)) return "Serialize error: " + *err;
  auto sealed = seal(plain, key);
  // The key is wiped before the sealing result is looked at, so both outcomes pass through here.
  sodium_memzero(key.data(), key.size());
  if (!sealed) return std::string("Serialize error: sealing failed");
  if (auto err = files::save_whole(path, *sealed, files::kPrivateFile)) return "File write error: " + *err;
  return std::nullopt;
}

std::optional<std::string> delete_credentials() {
  const fs::path path = credentials_path();
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return std::nullopt;
  // remove() returning false without an error means the file vanished after the check above, which
  // counts as deleted.
  if (!fs::remove(path, ec) && ec) return "File delete error: " + ec.message();
  return std::nullopt;
}

std::optional<StoredCredentials> load_credentials() {
  std::string content;
  if (files::read_whole_file(credentials_path(), content)) return std::nullopt;

  std::optional<std::string> plain;
  if (content.rfind(kSealedHeader, 0) == 0) {
    // The file does not say which key sealed it, so each is tried until one opens it; every key
    // tried is wiped, whether it fitted or not.
    for (auto& key : unsealing_keys(credentials_path().parent_path())) {
      plain = unseal(content, key);
      sodium_memzero(key.data(), key.size());
      if (plain) break;
    }
  } else {
    plain = std::move(content);  // the plain JSON form
  }
  if (!plain) return std::nullopt;
  try {
    const auto j = nlohmann::json::parse(*plain);
    StoredCredentials c;
    c.refresh_token = j.at("refresh_token").get<std::string>();
    // A missing or null user is accepted, but a missing refresh token throws and makes the whole
    // load return nothing.
    const auto it = j.find("user_info_json");
    if (it != j.end() && !it->is_null()) c.user_info_json = it->get<std::string>();
    return c;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tessaran::auth
