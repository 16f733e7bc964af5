/*
 * Keeps the session in memory and the credentials file in step through sign-in, restore, token
 * refresh and sign-out. A token refresh runs with no lock held: the generation is copied
 * beforehand and compared again under the session lock, so a result for a replaced session is not
 * installed. Where both locks are needed, the file mutex comes first and the session lock second;
 * the opposite order could deadlock.
 */
#include "auth/session.h"

#include "auth/credentials.h"
#include "support/log.h"

#include <mutex>

namespace tessaran::auth {
namespace {

// Serialises every write or removal of credentials.json with the change of the
// session it belongs to, so a late write-back cannot recreate a removed file.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

// Nothing both for a missing user and for one that cannot be serialised, as dump throws on invalid
// UTF-8; the credentials are then saved without a user.
std::optional<std::string> user_json(const std::optional<UserInfo>& user) {
  if (!user) return std::nullopt;
  try {
    return to_json(*user).dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A completed sign-in or restore: all five fields, and a new generation.
void install(AuthState& a, std::string id_token, std::string refresh_token, std::optional<UserInfo> user,
             BootClock::time_point expires_at) {
  a.id_token = std::move(id_token);
  a.refresh_token = std::move(refresh_token);
  a.user = std::move(user);
  a.expires_at = expires_at;
  a.is_authenticated = true;
  // Tells a refresh begun under the previous session that its result is out of date. The caller
  // holds the session lock.
  ++a.generation;
}

nlohmann::ordered_json status(bool authenticated, const std::optional<UserInfo>& user) {
  nlohmann::ordered_json j;
  j["isAuthenticated"] = authenticated;
  j["user"] = user ? to_json(*user) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace

std::optional<UserInfo> user_from_json(std::string_view text) {
  try {
    const auto j = nlohmann::json::parse(text);
    // A missing or null key counts as absent, but a value of another type throws and so discards
    // the whole user.
    const auto opt = [&](const char* key) -> std::optional<std::string> {
      const auto it = j.find(key);
      if (it == j.end() || it->is_null()) return std::nullopt;
      return it->get<std::string>();
    };
    UserInfo u;
    u.local_id = j.at("localId").get<std::string>();
    u.email = opt("email");
    u.display_name = opt("displayName");
    u.photo_url = opt("photoUrl");
    return u;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Outcome<UserInfo> complete_sign_in(AppState& state, const FirebaseSignInResponse& reply) {
  UserInfo user{reply.local_id, reply.email, reply.display_name, reply.photo_url};
  std::lock_guard file(file_mutex());
  if (auto err = save_credentials(reply.refresh_token, user_json(user))) return fail(*err);
  const auto expires_at = expiry_from_lifetime(reply.expires_in);
  {
    auto lock = state.auth->lock();
    install(*lock, reply.id_token, reply.refresh_token, user, expires_at);
  }
  state.credentials_restore_attempted->store(true);
  return user;
}

nlohmann::ordered_json get_auth_state(AppState& state) {
  // Read under the same lock as is_authenticated, so it identifies the signed-out state this
  // restore starts from.
  uint64_t generation;
  {
    auto lock = state.auth->lock();
    const auto& a = *lock;
    if (a.is_authenticated) return status(true, a.user);
    generation = a.generation;
  }
  if (state.credentials_restore_attempted->load()) return status(false, std::nullopt);
  // Set before the outcome is known, so later calls do not repeat an attempt that failed, for
  // example while offline.
  state.credentials_restore_attempted->store(true);

  const auto stored = load_credentials();
  if (!stored) return status(false, std::nullopt);
  auto refreshed = refresh_id_token(state.backend_config->firebase_api_key, stored->refresh_token);
  if (!refreshed) {
    // Only a refusal ends the stored session; offline or a failing service keeps it.
    if (refreshed.error().refused) {
      // Held across both the check and the deletion: complete_sign_in needs this mutex to save, so
      // no new file can appear between them.
      std::lock_guard file(file_mutex());
      bool current;
      {
        auto lock = state.auth->lock();
        current = lock->generation == generation;
      }
      // A sign-in that completed meanwhile has written a file of its own.
      if (current) (void)delete_credentials();
    }
    return status(false, std::nullopt);
  }
  const auto& r = refreshed.value();
  std::optional<UserInfo> user;
  // A stored user that does not decode leaves `user` empty; the session is still restored, with a
  // null user in the answer.
  if (stored->user_info_json) user = user_from_json(*stored->user_info_json);
  const auto expires_at = expiry_from_lifetime(r.expires_in);

  // Held until the save below is done, so a sign_out cannot fall between the install and the
  // write.
  std::lock_guard file(file_mutex());
  {
    auto lock = state.auth->lock();
    auto& a = *lock;
    // A sign-in or sign-out came between: that session is the one to keep.
    if (a.generation != generation) return status(a.is_authenticated, a.user);
    install(a, r.id_token, r.refresh_token, user, expires_at);
  }
  (void)save_credentials(r.refresh_token, user_json(user));
  return status(true, user);
}

AuthResult<SessionToken> refresh_session_token(const AppState& state, bool save_rotated,
                                               const std::optional<std::string>& account) {
  std::string id_token, refresh_token;
  std::optional<BootClock::time_point> expires_at;
  uint64_t generation;
  {
    auto lock = state.auth->lock();
    const auto& a = *lock;
    // Checked before the tokens, so with `account` given a signed-out session answers
    // kOtherAccount, not kNotAuthenticated.
    if (account && !(a.user && a.user->local_id == account)) return fail(AuthError{kOtherAccount});
    if (!a.id_token || !a.refresh_token) return fail(AuthError{kNotAuthenticated});
    id_token = *a.id_token;
    refresh_token = *a.refresh_token;
    expires_at = a.expires_at;
    generation = a.generation;
  }
  auto fresh = ensure_fresh_id_token(state.backend_config->firebase_api_key, id_token, refresh_token, expires_at);
  if (!fresh) return fail(fresh.error());
  auto& t = fresh.value();

  // An unchanged refresh token needs no write, and the call then skips the file mutex.
  const bool save = save_rotated && t.refresh_token != refresh_token;
  std::unique_lock file(file_mutex(), std::defer_lock);
  // Taken before the session lock to keep the lock order, which is why `save` is settled first.
  if (save) file.lock();
  std::optional<std::string> user;
  {
    auto lock = state.auth->lock();
    auto& a = *lock;
    // Signed out or signed in again meanwhile: that session stays as it is.
    if (a.generation != generation) return SessionToken{std::move(t.id_token), false};
    // The generation stays as it is, because a refresh continues the same session.
    a.id_token = t.id_token;
    a.refresh_token = t.refresh_token;
    a.expires_at = t.expires_at;
    // Copied while the session is locked, so that the file can be written after the lock is
    // released.
    if (save) user = user_json(a.user);
  }
  if (save) (void)save_credentials(t.refresh_token, user);
  return SessionToken{std::move(t.id_token), true};
}

AuthResult<std::string> fresh_session_token(AppState& state, bool save_rotated) {
  auto r = refresh_session_token(state, save_rotated);
  if (!r) return fail(r.error());
  auto& t = r.value();
  // Not kept means the session changed during the refresh: if a sign-in moved the generation from
  // 3 to 4, the token of 4 is answered below.
  if (t.kept) return std::move(t.id_token);
  auto lock = state.auth->lock();
  const auto& current = lock->id_token;
  if (!current) return fail(AuthError{kNotAuthenticated});
  return *current;
}

std::optional<std::string> sign_out(AppState& state) {
  std::lock_guard file(file_mutex());
  if (auto err = delete_credentials()) return err;
  {
    auto lock = state.auth->lock();
    auto& a = *lock;
    // Carried across the reset, which would otherwise put the generation back to its initial
    // value, where a refresh still running could take a later session for its own.
    const uint64_t next = a.generation + 1;
    a = AuthState{};
    a.generation = next;
  }
  state.credentials_restore_attempted->store(false);
  return std::nullopt;
}

}  // namespace tessaran::auth
