/*
 * Signs a user in with LINE: relay_round_trip is given the wait for the browser's callback, and
 * the custom token it yields is traded through sign_in_with_custom_token for the reply that
 * completes the sign-in.
 */
#include "auth/session.h"
#include "auth/sign_in.h"
#include "support/log.h"

namespace tessaran::auth {
namespace {

constexpr const char* kLineTarget = "tessaran_desktop_lib::auth::line";
constexpr const char* kEmptyReply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

}  // namespace

AuthResult<std::string> wait_for_line_callback(Listener listener, std::string expected_state) {
  return wait_for_callback(std::move(listener), kLineWait, [&](const Callback& cb) -> AuthResult<std::string> {
    // The answer goes out before the checks, so the browser gets one whatever they decide. Its
    // Content-Length of 0 marks it as complete without a body.
    cb.reply(kEmptyReply);
    // The state is checked first: an error without it may come from anyone.
    const auto state = cb.param("state");
    if (!state || *state != expected_state) return fail(AuthError{"CSRF state mismatch"});
    // An error parameter wins over a token if both are present.
    if (const auto error = cb.param("error")) return fail(AuthError{"LINE login error: " + *error});
    const auto token = cb.param("token");
    if (!token) return fail(AuthError{"No token in LINE callback"});
    return *token;
  });
}

SignInResult sign_in_line(AppState& app) {
  auto token = relay_round_trip(app, "/auth/line/desktop", kLineTarget,
                                "Opening browser for LINE sign-in (relay via backend)", wait_for_line_callback);
  if (!token) return fail(token.error().message);

  auto reply = sign_in_with_custom_token(app.backend_config->firebase_api_key, token.value());
  if (!reply) return fail(reply.error().message);
  return complete_sign_in(app, reply.value());
}

}  // namespace tessaran::auth
