// A keyring in memory for the credentials key: one that holds the key, one that
// does not answer (no Secret Service, a locked keyring), and the calls it got.
#pragma once

#include "auth/credentials_key.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace tessaran::testing {

class FakeKeyStore : public auth::KeyStore {
 public:
  // Installs itself as the store of the credentials key until destroyed.
  explicit FakeKeyStore(bool available = false) : available_(available) { auth::use_key_store(this); }
  ~FakeKeyStore() override { auth::use_key_store(nullptr); }
  FakeKeyStore(const FakeKeyStore&) = delete;
  FakeKeyStore& operator=(const FakeKeyStore&) = delete;

  Lookup lookup(std::string& key) override {
    std::lock_guard lock(mutex_);
    ++lookups;
    if (!available_) return Lookup::Unavailable;
    if (!key_) return Lookup::Missing;
    key = *key_;
    return Lookup::Found;
  }
  bool store(const std::string& key) override {
    std::lock_guard lock(mutex_);
    ++stores;
    if (!available_) return false;
    key_ = key;
    return true;
  }

  // A locked keyring still holds its key but gives it to no one.
  void set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
  }
  std::optional<std::string> held() {
    std::lock_guard lock(mutex_);
    return key_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    key_.reset();
  }

  std::atomic<int> lookups{0}, stores{0};

 private:
  std::mutex mutex_;
  bool available_;
  std::optional<std::string> key_;
};

}  // namespace tessaran::testing
