/*
 * Signs a user in with Apple through the browser. relay_round_trip runs the browser part with
 * wait_for_apple_callback as its waiting step and yields an ID token; sign_in_with_idp exchanges
 * that token with Firebase, and complete_sign_in turns the answer into the result. A failure at
 * any step ends the sign-in with that step's message.
 */
#include "auth/session.h"
#include "auth/sign_in.h"
#include "support/log.h"

namespace tessaran::auth {
namespace {

constexpr const char* kAppleTarget = "tessaran_desktop_lib::auth::apple";

constexpr const char* kAppleStyle = R"(  html, body { height: 100%; margin: 0; }
  body { display: flex; flex-direction: column; align-items: center; justify-content: center;
         font-family: system-ui, -apple-system, "Segoe UI", sans-serif; }
)";
constexpr const char* kAppleBody = "<h1>ログイン成功</h1>\n<p>このウィンドウは自動的に閉じます</p>\n";

constexpr const char* kStateErrorPage = "HTTP/1.1 200 OK\r\n\r\n<html><body>CSRF error</body></html>";

// The error text comes from the callback's parameters, so it is escaped before it goes into the
// HTML.
std::string failure_page(std::string_view error) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><head><meta charset=\"utf-8\"></head><body><h1>ログインに失敗しました</h1><p>" +
         html_escape(error) + "</p><script>window.close();</script></body></html>";
}

}  // namespace

AuthResult<std::string> wait_for_apple_callback(Listener listener, std::string expected_state) {
  return wait_for_callback(std::move(listener), kAppleWait, [&](const Callback& cb) -> AuthResult<std::string> {
    // The state is checked first: an error without it may come from anyone.
    const auto state = cb.param("state");
    // A missing state counts as a mismatch, so neither the error nor the token of such a callback
    // is looked at.
    if (!state || *state != expected_state) {
      cb.reply(kStateErrorPage);
      return fail(AuthError{"CSRF state mismatch"});
    }
    if (const auto error = cb.param("error")) {
      cb.reply(failure_page(*error));
      return fail(AuthError{"Apple Sign-In failed: " + *error});
    }
    const auto id_token = cb.param("id_token");
    if (!id_token) return fail(AuthError{"No id_token in callback"});
    // The success page is sent once a token is present, before Firebase has seen it; a later
    // refusal shows only in sign_in_apple's result.
    cb.reply(success_reply(kAppleStyle, kAppleBody));
    return *id_token;
  });
}

SignInResult sign_in_apple(AppState& app) {
  auto id_token = relay_round_trip(app, "/auth/apple/desktop", kAppleTarget,
                                   "Opening browser for Apple Sign-In via web OAuth relay", wait_for_apple_callback);
  if (!id_token) return fail(id_token.error().message);

  auto reply = sign_in_with_idp(app.backend_config->firebase_api_key, id_token.value(), kAppleProviderId);
  if (!reply) return fail(reply.error().message);
  return complete_sign_in(app, reply.value());
}

}  // namespace tessaran::auth
