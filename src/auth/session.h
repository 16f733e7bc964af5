// The signed-in session of the running program (AppState::auth) and its copy on
// disk: completion of a sign-in, the start-up restore, the token step, sign-out.
#pragma once

#include "auth/firebase.h"
#include "state.h"
#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tessaran::auth {

// UserInfo from its JSON text; nothing when it does not decode (localId required).
std::optional<UserInfo> user_from_json(std::string_view text);

// Stores the credentials, then the session; bumps the sign-in generation.
// Error text of save_credentials when the file cannot be written (the session
// in memory is then unchanged).
Outcome<UserInfo> complete_sign_in(AppState& state, const FirebaseSignInResponse& reply);

// {isAuthenticated, user}; the first call of a run restores a stored session.
nlohmann::ordered_json get_auth_state(AppState& state);

inline constexpr const char* kNotAuthenticated = "Not authenticated";
inline constexpr const char* kOtherAccount = "Not signed in as the account of this recording";

// The token step: kNotAuthenticated without both tokens, else the ID token,
// refreshed when stale. The result is stored back only while the session it was
// copied from is current (`kept`); a rotated refresh token is then written to
// disk when `save_rotated` is set.
struct SessionToken {
  std::string id_token;  // what the refresh returned, kept or not
  bool kept = false;
};
// With `account`: kOtherAccount unless that account is the one signed in.
AuthResult<SessionToken> refresh_session_token(const AppState& state, bool save_rotated,
                                               const std::optional<std::string>& account = std::nullopt);

// refresh_session_token for get_valid_token: after a sign-in or sign-out that
// came meanwhile, the current session's ID token or kNotAuthenticated.
AuthResult<std::string> fresh_session_token(AppState& state, bool save_rotated);

// Deletes the credentials, then clears the session. Error text when the file
// cannot be removed (the session then stays).
std::optional<std::string> sign_out(AppState& state);

}  // namespace tessaran::auth
