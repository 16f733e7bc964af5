/*
 * Assembles the shared parts of AppState and answers who is signed in and which base URL applies.
 * create prepares the cache folder and reads the settings, then hands both to create_with, which
 * builds the parts in dependency order. The lookups read the sign-in and the URL override under
 * their locks and return copies, so a caller holds no lock afterwards.
 */
#include "state.h"

#include "assistant/sidecar.h"
#include "audio/recording.h"
#include "audio/recording_owner.h"
#include "net/download.h"
#include "platform/app_folders.h"
#include "privacy.h"
#include "stt/cloud_stream.h"
#include "stt/session_events.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"
#include "support/log.h"
#include "support/settings.h"

#include <system_error>

namespace tessaran {

nlohmann::ordered_json to_json(const UserInfo& u) {
  auto opt = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  return {{"localId", opt(u.local_id)}, {"email", opt(u.email)}, {"displayName", opt(u.display_name)},
          {"photoUrl", opt(u.photo_url)}};
}

BackendConfig BackendConfig::from_settings() {
  BackendConfig c;
  c.default_api_base_url = settings::get("default_api_base_url", settings::kLocalServiceOrigin);
  c.firebase_api_key = settings::get("firebase_api_key", "local-identity-key");
  c.google_client_id = settings::get("google_client_id", "local-desktop-client");
  c.google_client_secret = settings::get("google_client_secret", "local-desktop-secret");
  return c;
}

AudioCache default_audio_cache() {
  AudioCache cache;
  // max_bytes keeps its default from the struct, 524,288,000 bytes, which is 500 MiB.
  cache.dir = app_folders::audio_cache_folder();
  return cache;
}

std::shared_ptr<AppState> AppState::create_with(BackendConfig config, AudioCache cache,
                                                std::shared_ptr<stt::EngineLibrary> engine) {
  // Settled before the recognisers are made, because both are given this same engine object.
  if (!engine) engine = stt::EngineLibrary::beside_executable();
  auto s = std::make_shared<AppState>();
  s->auth = std::make_shared<Watched<AuthState>>();
  s->recording_status = std::make_shared<Locked<RecordingStatus>>();
  s->backend_config = std::make_shared<const BackendConfig>(std::move(config));
  s->api_base_url_override = std::make_shared<RwLocked<std::optional<std::string>>>();
  s->audio_cache = std::make_shared<const AudioCache>(std::move(cache));
  s->credentials_restore_attempted = std::make_shared<std::atomic<bool>>(false);
  s->downloads = std::make_shared<download::Registry>();
  s->sidecar = std::make_shared<assistant::Sidecar>();
  s->local_recognizer = std::make_shared<stt::LocalRecognizer>(engine);
  s->translation_recognizer = std::make_shared<stt::TranslationRecognizer>(engine);
  // Needs audio_cache from above, as the recorder on the next line needs both recognisers, so
  // these assignments cannot move up.
  s->recordings = std::make_shared<audio::RecordingOwner>(s->audio_cache);
  s->recorder = audio::make_recorder({s->local_recognizer, s->translation_recognizer}, stt::cloud_stream_connector());
  s->session_events = std::make_shared<stt::SessionEvents>();
  s->capture_protection = std::make_shared<CaptureProtection>();
  return s;
}

std::shared_ptr<AppState> AppState::create() {
  AudioCache cache = default_audio_cache();
  std::error_code ec;
  std::filesystem::create_directories(cache.dir, ec);
  // Meetings waiting for their upload: the owner's alone (the files are made 0600).
  if (!ec) std::filesystem::permissions(cache.dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  // The one ec covers both calls: a failure to create the folder or to set its mode is logged, and
  // start-up goes on.
  if (ec) TLOG_ERROR(kCacheTarget, "Failed to create audio cache dir: {}", ec.message());
  return create_with(BackendConfig::from_settings(), std::move(cache));
}

namespace {
std::optional<std::string> account_in(const AuthState& a) {
  // An empty local_id counts as signed out, and is_authenticated is not consulted.
  if (!a.user || !a.user->local_id || a.user->local_id->empty()) return std::nullopt;
  return a.user->local_id;
}
}  // namespace

std::optional<std::string> signed_in_account(const AppState& state) { return account_in(*state.auth->lock()); }

std::optional<std::string> await_signed_in(const AppState& state, const std::optional<std::string>& account,
                                           const std::function<bool()>& stop) {
  std::optional<std::string> now;
  bool stopped = false;
  state.auth->wait([&](const AuthState& a) {
    // Looked at before the account, so a stop wins even when the wanted account is signed in. It
    // runs with the auth mutex held, which is not recursive: a stop that calls signed_in_account
    // or auth->lock() would deadlock.
    if ((stopped = stop())) return true;
    now = account_in(a);
    return now && (!account || now == account);
  });
  if (stopped) return std::nullopt;
  return now;
}

std::string api_base_url(const AppState& state) {
  auto override_url = state.api_base_url_override->read();
  // The string is copied while the read guard still lives, so a concurrent write cannot change it
  // midway.
  return *override_url ? **override_url : state.backend_config->default_api_base_url;
}

namespace {
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps past the inserted text, so a replacement is not searched again.
    pos += to.size();
  }
  return s;
}
}  // namespace

std::string websocket_base_url(const std::string& base) {
  return replace_all(replace_all(base, "https://", "wss://"), "http://", "ws://");
}

}  // namespace tessaran
