// The three browser sign-ins. Each answers only when the whole flow is over:
// browser, redirect to the loopback listener, token exchange, identity-service
// sign-in and stored credentials.
#pragma once

#include "auth/firebase.h"
#include "auth/loopback.h"
#include "state.h"
#include "support/outcome.h"

#include <string>

namespace tessaran::auth {

using SignInResult = Outcome<UserInfo>;

SignInResult sign_in_google(AppState& state);
SignInResult sign_in_apple(AppState& state);
SignInResult sign_in_line(AppState& state);

// The flows' handling of the redirect; each returns what its flow goes on with
// (authorization code, Apple ID token, custom token).
AuthResult<std::string> wait_for_google_redirect(Listener listener, std::string expected_state);
AuthResult<std::string> wait_for_apple_callback(Listener listener, std::string expected_state);
AuthResult<std::string> wait_for_line_callback(Listener listener, std::string expected_state);

// The relay flows' round trip: a listener, the relay page `path` of the backend
// with the port and a fresh state, the log line, the browser, then `wait`.
AuthResult<std::string> relay_round_trip(AppState& state, std::string_view path, std::string_view log_target,
                                         std::string_view log_line,
                                         AuthResult<std::string> (*wait)(Listener, std::string));

// The Google authorization address: the endpoint with the nine query pairs.
std::string google_authorization_url(const std::string& endpoint, const std::string& client_id,
                                     const std::string& state, const std::string& challenge,
                                     const std::string& redirect_uri);

}  // namespace tessaran::auth
