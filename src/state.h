// The one application state shared by every command.
#pragma once

#include "support/boot_clock.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tessaran {

class CaptureProtection;
namespace assistant {
class Sidecar;
}
namespace audio {
class Recorder;
class RecordingOwner;
}
namespace download {
class Registry;
}
namespace stt {
class EngineLibrary;
class LocalRecognizer;
class SessionEvents;
class TranslationRecognizer;
}  // namespace stt

inline constexpr const char* kLibTarget = "tessaran_desktop_lib";
inline constexpr const char* kCacheTarget = "tessaran_desktop_lib::audio::cache";

struct UserInfo {
  std::optional<std::string> local_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> photo_url;
};
// {"localId","email","displayName","photoUrl"}, absent values as null.
nlohmann::ordered_json to_json(const UserInfo& u);

struct AuthState {
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  std::optional<UserInfo> user;
  std::optional<BootClock::time_point> expires_at;
  bool is_authenticated = false;
  // Bumped by every sign-in and sign-out; a token write-back that started under
  // an older generation is dropped.
  uint64_t generation = 0;
};

struct RecordingStatus {
  std::optional<std::string> session_id;
  bool is_recording = false;
  bool is_paused = false;
  bool cloud_active = false;
  bool translation_mode = false;
};

struct BackendConfig {
  std::optional<uint64_t> recording_device_index;  // always absent
  std::string default_api_base_url;
  std::string firebase_api_key;
  std::string google_client_id;
  std::string google_client_secret;
  std::optional<std::string> sherpa_model_path;  // always absent

  // From the settings file; defaults point at the local stand-in service.
  static BackendConfig from_settings();
};

struct AudioCache {
  std::filesystem::path dir;
  uint64_t max_bytes = 524'288'000;
};

// Holds a lock for as long as it lives and reaches the value it guards through
// -> and *.
template <class Lock, class V>
class Guarded {
 public:
  template <class Mutex>
  Guarded(Mutex& mutex, V& value) : lock_(mutex), value_(&value) {}
  V& operator*() const { return *value_; }
  V* operator->() const { return value_; }

 private:
  Lock lock_;
  V* value_;
};

// A value reachable only under its lock.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guarded<std::unique_lock<std::mutex>, T> lock() { return {mutex_, value_}; }

 private:
  std::mutex mutex_;
  T value_;
};

// A value reachable only under its lock whose changes can be waited for: each
// release of lock() wakes the waiters, which look at the value again.
template <class T>
class Watched {
 public:
  class Guard {
   public:
    Guard(std::mutex& mutex, std::condition_variable& changed, T& value)
        : lock_(mutex), changed_(&changed), value_(&value) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      lock_.unlock();
      changed_->notify_all();
    }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    std::condition_variable* changed_;
    T* value_;
  };

  Watched() = default;
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  Guard lock() { return Guard(mutex_, changed_, value_); }
  // Until `holds(value)`, looked at under the lock after each change and each wake().
  void wait(const std::function<bool(const T&)>& holds) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holds(value_); });
  }
  // The waiters look again (at what else ends their wait).
  void wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  T value_;
};

// The same for a value read often and written seldom: read() shares the lock and
// reaches the value as const, write() holds it alone.
template <class T>
class RwLocked {
 public:
  RwLocked() = default;
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  Guarded<std::shared_lock<std::shared_mutex>, const T> read() { return {mutex_, value_}; }
  Guarded<std::unique_lock<std::shared_mutex>, T> write() { return {mutex_, value_}; }

 private:
  std::shared_mutex mutex_;
  T value_;
};

struct AppState {
  // Waited on by the work that a recording's account's sign-in lets go on.
  std::shared_ptr<Watched<AuthState>> auth;
  std::shared_ptr<Locked<RecordingStatus>> recording_status;
  std::shared_ptr<const BackendConfig> backend_config;
  std::shared_ptr<RwLocked<std::optional<std::string>>> api_base_url_override;
  std::shared_ptr<const AudioCache> audio_cache;
  std::shared_ptr<std::atomic<bool>> credentials_restore_attempted;
  // The model downloads that run (one per model at a time) and their cancellation.
  std::shared_ptr<download::Registry> downloads;
  // The local language-model server this program started, if any.
  std::shared_ptr<assistant::Sidecar> sidecar;
  // The speech engine's recognisers, shared by the recording and the speech commands.
  std::shared_ptr<stt::LocalRecognizer> local_recognizer;
  std::shared_ptr<stt::TranslationRecognizer> translation_recognizer;
  // The recording slot with its devices, recognisers, cloud connection and waits.
  std::shared_ptr<audio::Recorder> recorder;
  // The owner of every recording's life from its start to its cache or discard.
  std::shared_ptr<audio::RecordingOwner> recordings;
  // The session-events connection.
  std::shared_ptr<stt::SessionEvents> session_events;
  std::shared_ptr<CaptureProtection> capture_protection;

  // Builds the start-up state; creates the audio-cache folder (a failure is logged).
  static std::shared_ptr<AppState> create();
  // The same from given parts, creating nothing (tests); the speech engine beside
  // the running executable unless one is given.
  static std::shared_ptr<AppState> create_with(BackendConfig config, AudioCache cache,
                                               std::shared_ptr<stt::EngineLibrary> engine = nullptr);
};

// The audio cache at start-up: roaming app data, else the profile, else the
// current directory, joined with "tessaran-desktop/audio-cache".
AudioCache default_audio_cache();

// The account signed in now (its `local_id`), if any: the owner of what is recorded
// and cached now.
std::optional<std::string> signed_in_account(const AppState& state);

// Until `account` is the one signed in (with nothing: any account), or `stop()`;
// the account, or nothing once stopped. `stop` is looked at again after every
// change of the sign-in and every auth->wake(), under the sign-in's lock.
std::optional<std::string> await_signed_in(const AppState& state, const std::optional<std::string>& account,
                                           const std::function<bool()>& stop);

// The override when present, else the built-in base URL.
std::string api_base_url(const AppState& state);
// "https://" → "wss://", then "http://" → "ws://", anywhere in the text.
std::string websocket_base_url(const std::string& base);

}  // namespace tessaran
