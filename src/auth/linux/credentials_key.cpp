// Credentials key over libsecret, with a key file where the Secret Service does not answer at once.
#include "auth/credentials_key.h"

#include "platform/read_file.h"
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

constexpr const char* kCredentialsTarget = "tessaran_desktop_lib::auth::credentials";
constexpr const char* kKeyFileName = "credentials.key";
// A Secret Service that does not answer within this bound counts as absent (one
// that hangs; a locked keyring is told apart without asking the user).
constexpr auto kSecretServiceBound = std::chrono::seconds(10);

const SecretSchema* schema() {
  // The list of attributes ends at the null name. With SECRET_SCHEMA_NONE libsecret matches the
  // schema name as well as the attributes, so changing either leaves keys stored earlier unfound.
  static const SecretSchema s = {"org.tessaran.Desktop.CredentialsKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Cancels the Secret Service call of its scope when it takes too long.
class Bound {
 public:
  // One Bound covers all calls made in its scope, so they share the 10 seconds. If connecting
  // takes 4, the search after it has 6 left before the watchdog cancels.
  Bound() : cancellable_(g_cancellable_new()), watchdog_([this] {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, kSecretServiceBound, [this] { return done_; })) g_cancellable_cancel(cancellable_);
  }) {}
  ~Bound() {
    {
      // done_ is set under the mutex so that the watchdog cannot miss it between testing the
      // predicate and going to sleep. The join must come before the unref, as the thread may still
      // be using cancellable_.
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
  // Declared last because members are initialised in order: the thread starts at once and uses the
  // mutex, the condition variable and done_.
  std::thread watchdog_;
};

std::string to_hex(const std::string& key) {
  // sodium_bin2hex also writes a terminating NUL, hence the extra byte, which pop_back removes
  // again. A key of 2 bytes needs a buffer of 5 and gives 4 digits.
  std::string hex(key.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
  hex.pop_back();
  return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.remove_suffix(1);
  std::string key(kCredentialsKeyBytes, '\0');
  size_t len = 0;
  // Without an end pointer libsodium rejects text that it cannot parse completely. A text that is
  // too long overflows key.size() and fails too; one that is too short decodes, and the check of
  // len catches it.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(), hex.size(), nullptr, &len,
                     nullptr) != 0 ||
      len != kCredentialsKeyBytes)
    return std::nullopt;
  return key;
}

// Attributes of the one item that holds the key.
GHashTable* key_attributes() {
  // The table has no destroy functions, so it never frees the literals put into it. The caller
  // releases the table itself with g_hash_table_unref.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("credentials"));
  return attributes;
}

// The Secret Service through libsecret's item and collection calls rather than
// its password calls: those unlock a locked keyring, and create a missing
// default keyring, by asking the user.
class SecretServiceKeyStore : public KeyStore {
 public:
  // Found is returned with key set; otherwise key is left untouched. Unavailable covers failures,
  // time-outs and a locked item, and keeps sealing_key from creating a second key while one may
  // exist behind the lock.
  Lookup lookup(std::string& key) override {
    Bound bound;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, bound.get(), &error);
    if (!service) {
      failed("lookup", error);
      return Lookup::Unavailable;
    }
    GHashTable* attributes = key_attributes();
    // Without SECRET_SEARCH_UNLOCK: items of a locked keyring come back locked.
    GList* items = secret_service_search_sync(service, schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              bound.get(), &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    // A null list is also what a search without matches returns, so the error decides whether the
    // lookup failed.
    if (error) {
      failed("lookup", error);
      return Lookup::Unavailable;
    }
    Lookup result = Lookup::Missing;
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        // A locked item does not end the search: an unlocked one further on can still turn the
        // result into Found.
        if (result == Lookup::Missing) result = Lookup::Unavailable;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      auto decoded = from_hex(secret_value_get_text(value) ? secret_value_get_text(value) : "");
      secret_value_unref(value);
      // The first item that decodes wins. Items that do not decode are passed over, so if there is
      // nothing else the result stays Missing and sealing_key makes a new key.
      if (decoded && result != Lookup::Found) {
        key = std::move(*decoded);
        result = Lookup::Found;
      }
    }
    g_list_free_full(items, g_object_unref);
    if (result == Lookup::Unavailable)
      TLOG_DEBUG(kCredentialsTarget, "Secret Service lookup: the keyring holding the key is locked");
    return result;
  }

  bool store(const std::string& key) override {
    Bound bound;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, bound.get(), &error);
    if (!service) return failed("store", error);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, bound.get(), &error);
    g_object_unref(service);
    // A null collection without an error means that no default keyring exists, which is reported
    // as a plain false so that the caller falls back to the key file.
    if (!collection) {
      if (error) return failed("store", error);
      TLOG_DEBUG(kCredentialsTarget, "Secret Service store: no default keyring");
      return false;
    }
    if (secret_collection_get_locked(collection)) {
      TLOG_DEBUG(kCredentialsTarget, "Secret Service store: the default keyring is locked");
      g_object_unref(collection);
      return false;
    }
    std::string hex = to_hex(key);
    SecretValue* value = secret_value_new(hex.c_str(), static_cast<gssize>(hex.size()), "text/plain");
    // The secret value has its own copy of the digits, so this one can be wiped right away.
    sodium_memzero(hex.data(), hex.size());
    GHashTable* attributes = key_attributes();
    // REPLACE overwrites an item with the same attributes instead of adding another, which keeps a
    // single item for the key.
    SecretItem* item = secret_item_create_sync(collection, schema(), attributes, "Tessaran Desktop credentials key",
                                               value, SECRET_ITEM_CREATE_REPLACE, bound.get(), &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    g_object_unref(collection);
    if (!item) return failed("store", error);
    g_object_unref(item);
    return true;
  }

 private:
  // Takes over the error and frees it. It returns false so that store can log and leave in one
  // statement.
  static bool failed(const char* what, GError* error) {
    TLOG_DEBUG(kCredentialsTarget, "Secret Service {} failed: {}", what, error ? error->message : "no answer");
    if (error) g_error_free(error);
    return false;
  }
};

std::atomic<KeyStore*> g_store{nullptr};

// A null g_store selects the libsecret store. The pointer set by use_key_store is not owned, so
// that store must outlive its use here.
KeyStore& current_store() {
  KeyStore* s = g_store.load();
  return s ? *s : secret_service_key_store();
}

std::optional<std::string> read_key_file(const fs::path& folder) {
  std::string text;
  // read_whole_file gives a true value on failure. A file that cannot be read and one whose text
  // is no valid key both come back as nullopt.
  if (files::read_whole_file(folder / kKeyFileName, text)) return std::nullopt;
  return from_hex(text);
}

// Returns nullopt on success and the error text on failure.
std::optional<std::string> write_key_file(const fs::path& folder, const std::string& key) {
  const fs::path path = folder / kKeyFileName;
  // O_EXCL makes the open fail if the name already exists, so an existing key is never overwritten
  // here; mode 0600 keeps the file to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::error_code(errno, std::generic_category()).message();
  std::string hex = to_hex(key);
  const bool ok = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) && ::fsync(fd) == 0;
  // errno is saved at once because close and unlink may change it. After a failure the file is
  // removed, so that no partial key stays behind.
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
  // exchange returns the old value, so one caller per process logs the warning even when several
  // arrive together.
  if (!warned.exchange(true))
    TLOG_WARN(kCredentialsTarget, "Secret Service unavailable; the credentials key is kept in {}",
              (folder / kKeyFileName).string());
}

std::mutex& key_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

KeyStore& secret_service_key_store() {
  static SecretServiceKeyStore store;
  return store;
}

void use_key_store(KeyStore* store) { g_store.store(store); }

// Gives the key for sealing, creating it if needed; nullopt means success, a text is the error.
// The order is the store's key, a new key put into the store, the key file, and last a new key
// file.
std::optional<std::string> sealing_key(const fs::path& folder, std::string& key) {
  if (sodium_init() < 0) return std::string("libsodium unavailable");
  // Lookup and creation must be one step: two threads that both found the key missing would each
  // make one, and the later store would replace the key the other had already returned.
  std::lock_guard lock(key_mutex());
  KeyStore& store = current_store();
  switch (store.lookup(key)) {
    case KeyStore::Lookup::Found:
      return std::nullopt;
    case KeyStore::Lookup::Missing: {
      std::string fresh(kCredentialsKeyBytes, '\0');
      randombytes_buf(fresh.data(), fresh.size());
      // A new key is handed out once the store has accepted it. If it refuses, the key is wiped
      // and the key file takes over.
      if (store.store(fresh)) {
        key = std::move(fresh);
        return std::nullopt;
      }
      sodium_memzero(fresh.data(), fresh.size());
      break;
    }
    case KeyStore::Lookup::Unavailable:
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
  // write_key_file refuses an existing name, so the remnant has to go first. A failed removal is
  // ignored here and shows up as the error of that open.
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
  // Both keys are returned, the store's first. Data sealed with the key file while the keyring was
  // locked still needs that key after the store answers again.
  if (current_store().lookup(key) == KeyStore::Lookup::Found) keys.push_back(std::move(key));
  if (auto file_key = read_key_file(folder)) keys.push_back(std::move(*file_key));
  return keys;
}

}  // namespace tessaran::auth
