// Client of the identity service: sign-in with a provider's ID token or a
// custom token, token refresh, and the freshness rule for ID tokens. Stateless:
// every call makes one request with a handle of its own (connect time-out and
// stall limit, no total time-out).
#pragma once

#include "support/boot_clock.h"
#include "support/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::auth {

struct AuthError {
  std::string message;
  // The service answered and refused (a 4xx status); false for transport
  // failures, time-outs and 5xx answers.
  bool refused = false;
};

template <class T>
using AuthResult = Outcome<T, AuthError>;

struct FirebaseSignInResponse {
  std::string id_token;
  std::string refresh_token;
  std::string expires_in;
  std::string local_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> photo_url;
};

struct FirebaseRefreshResponse {
  std::string id_token;
  std::string refresh_token;
  std::string expires_in;
  std::string user_id;
};

struct FreshTokens {
  std::string id_token;
  std::string refresh_token;
  BootClock::time_point expires_at;
};

// The identity service's identifiers of the providers.
inline constexpr const char* kGoogleProviderId = "google.com";
inline constexpr const char* kAppleProviderId = "apple.com";

// POST {identity_toolkit_url}/v1/accounts:signInWithIdp?key=...
AuthResult<FirebaseSignInResponse> sign_in_with_idp(std::string_view api_key, std::string_view provider_token,
                                                    std::string_view provider_id);
// POST {identity_toolkit_url}/v1/accounts:signInWithCustomToken?key=...
AuthResult<FirebaseSignInResponse> sign_in_with_custom_token(std::string_view api_key,
                                                             std::string_view custom_token);
// POST {secure_token_url}/v1/token?key=...
AuthResult<FirebaseRefreshResponse> refresh_id_token(std::string_view api_key, std::string_view refresh_token);

// The given tokens when the expiry is known and at least 300 whole seconds
// away; otherwise the tokens of a refresh. Callers store the result only if the
// session they copied from is still the current one (AuthState::generation).
AuthResult<FreshTokens> ensure_fresh_id_token(std::string_view api_key, const std::string& id_token,
                                              const std::string& refresh_token,
                                              std::optional<BootClock::time_point> expires_at,
                                              BootClock::time_point now = BootClock::now());

// A lifetime text ("+60", "3600") in seconds; anything that is not an unsigned
// 64-bit decimal number counts as 3600.
uint64_t lifetime_seconds(std::string_view text);
// `now` plus the lifetime, saturating at the clock's far end.
BootClock::time_point expiry_from_lifetime(std::string_view text, BootClock::time_point now = BootClock::now());

}  // namespace tessaran::auth
