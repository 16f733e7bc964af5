// Credentials key over libsecret, with a key file where no Secret Service answers.
#include "auth/credentials_key.h"

#include "support/log.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace tessaran::auth {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tessaran_desktop_lib::auth::credentials";
constexpr const char* kKeyFileName = "credentials.key";
// A Secret Service that does not answer within this bound counts as absent
// (a locked keyring's unlock prompt with nobody to answer it, for one).
constexpr auto kSecretServiceBound = std::chrono::seconds(10);

const SecretSchema* schema() {
  static const SecretSchema s = {"org.tessaran.Desktop.CredentialsKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Cancels the Secret Service call of its scope when it takes too long.
class Bound {
 public:
  Bound() : cancellable_(g_cancellable_new()), watchdog_([this] {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, kSecretServiceBound, [this] { return done_; })) g_cancellable_cancel(cancellable_);
  }) {}
  ~Bound() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watchdog_;
};

std::string to_hex(const std::string& key) {
  std::string hex(key.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
  hex.pop_back();
  return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.remove_suffix(1);
  std::string key(kCredentialsKeyBytes, '\0');
  size_t len = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(), hex.size(), nullptr, &len,
                     nullptr) != 0 ||
      len != kCredentialsKeyBytes)
    return std::nullopt;
  return key;
}

enum class Lookup { Found, Missing, Unavailable };

Lookup lookup_secret_service(std::string& key) {
  Bound bound;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), bound.get(), &error, "purpose", "credentials", nullptr);
  if (error) {
    TLOG_DEBUG(kTarget, "Secret Service lookup failed: {}", error->message);
    g_error_free(error);
    return Lookup::Unavailable;
  }
  if (!secret) return Lookup::Missing;
  auto decoded = from_hex(secret);
  secret_password_free(secret);
  if (!decoded) return Lookup::Missing;
  key = std::move(*decoded);
  return Lookup::Found;
}

bool store_secret_service(const std::string& key) {
  Bound bound;
  GError* error = nullptr;
  std::string hex = to_hex(key);
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Tessaran Desktop credentials key",
                                                 hex.c_str(), bound.get(), &error, "purpose", "credentials", nullptr);
  sodium_memzero(hex.data(), hex.size());
  if (error) {
    TLOG_DEBUG(kTarget, "Secret Service store failed: {}", error->message);
    g_error_free(error);
    return false;
  }
  return ok;
}

std::optional<std::string> read_key_file(const fs::path& folder) {
  std::ifstream in(folder / kKeyFileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  return from_hex(buf.str());
}

std::optional<std::string> write_key_file(const fs::path& folder, const std::string& key) {
  const fs::path path = folder / kKeyFileName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::error_code(errno, std::generic_category()).message();
  std::string hex = to_hex(key);
  const bool ok = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  sodium_memzero(hex.data(), hex.size());
  if (!ok) {
    ::unlink(path.c_str());
    return std::error_code(err, std::generic_category()).message();
  }
  return std::nullopt;
}

void warn_key_file_once(const fs::path& folder) {
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true))
    TLOG_WARN(kTarget, "Secret Service unavailable; the credentials key is kept in {}",
              (folder / kKeyFileName).string());
}

std::mutex& key_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<std::string> sealing_key(const fs::path& folder, std::string& key) {
  if (sodium_init() < 0) return std::string("libsodium unavailable");
  std::lock_guard lock(key_mutex());
  switch (lookup_secret_service(key)) {
    case Lookup::Found:
      return std::nullopt;
    case Lookup::Missing: {
      std::string fresh(kCredentialsKeyBytes, '\0');
      randombytes_buf(fresh.data(), fresh.size());
      if (store_secret_service(fresh)) {
        key = std::move(fresh);
        return std::nullopt;
      }
      sodium_memzero(fresh.data(), fresh.size());
      break;
    }
    case Lookup::Unavailable:
      break;
  }
  warn_key_file_once(folder);
  if (auto existing = read_key_file(folder)) {
    key = std::move(*existing);
    return std::nullopt;
  }
  std::string fresh(kCredentialsKeyBytes, '\0');
  randombytes_buf(fresh.data(), fresh.size());
  std::error_code ec;
  fs::remove(folder / kKeyFileName, ec);  // an unreadable remnant
  if (auto err = write_key_file(folder, fresh)) return "key file: " + *err;
  key = std::move(fresh);
  return std::nullopt;
}

std::vector<std::string> unsealing_keys(const fs::path& folder) {
  std::vector<std::string> keys;
  if (sodium_init() < 0) return keys;
  std::lock_guard lock(key_mutex());
  std::string key;
  if (lookup_secret_service(key) == Lookup::Found) keys.push_back(std::move(key));
  if (auto file_key = read_key_file(folder)) keys.push_back(std::move(*file_key));
  return keys;
}

}  // namespace tessaran::auth
