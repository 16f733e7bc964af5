/*
 * Answers the page's sign-in, sign-out and token commands by passing them to the auth session held
 * in AppState and turning each outcome into a Reply. The sign-ins share one converter, which sends
 * the error text or the result as JSON. The handlers keep no state of their own.
 */
#include "auth/session.h"
#include "auth/sign_in.h"
#include "commands/registry.h"

namespace tessaran {
namespace {

Reply sign_in_reply(const auth::SignInResult& r) {
  if (!r) return Reply::err(r.error());
  return Reply::ok_raw(to_json(r.value()).dump());
}

Reply sign_in_google(CommandContext& c) { return sign_in_reply(auth::sign_in_google(*c.state)); }
Reply sign_in_apple(CommandContext& c) { return sign_in_reply(auth::sign_in_apple(*c.state)); }
Reply sign_in_line(CommandContext& c) { return sign_in_reply(auth::sign_in_line(*c.state)); }

Reply get_auth_state(CommandContext& c) { return Reply::ok_raw(auth::get_auth_state(*c.state).dump()); }

Reply get_valid_token(CommandContext& c) {
  auto token = auth::fresh_session_token(*c.state, /*save_rotated=*/true);
  // The error is a structure here; the page gets its message alone.
  if (!token) return Reply::err(token.error().message);
  return Reply::ok(token.value());
}

Reply sign_out(CommandContext& c) {
  if (auto err = auth::sign_out(*c.state)) return Reply::err(*err);
  return Reply::ok(nullptr);
}

}  // namespace

void register_auth_commands(CommandTable& t) {
  t.add("sign_in_google", sign_in_google);
  t.add("sign_in_apple", sign_in_apple);
  t.add("sign_in_line", sign_in_line);
  t.add("sign_out", sign_out);
  t.add("get_auth_state", get_auth_state);
  t.add("get_valid_token", get_valid_token);
}

}  // namespace tessaran
