/*
 * Signs a user in with Google through the system browser, using the authorization code flow with
 * PKCE. sign_in_google binds a loopback listener, puts its port into the redirect address, opens
 * the authorization page and blocks until the browser comes back. The returned code is exchanged
 * for a Google ID token, which sign_in_with_idp turns into the reply that complete_sign_in takes.
 * One verifier and one state are made for each attempt: the verifier's hash goes out in the
 * browser address and the verifier itself in the exchange, while the state must come back
 * unchanged in the redirect.
 */
#include "auth/browser.h"
#include "auth/random.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "net/http.h"
#include "support/base64.h"
#include "support/log.h"
#include "support/settings.h"

#include <nlohmann/json.hpp>

namespace tessaran::auth {
namespace {

constexpr const char* kGoogleTarget = "tessaran_desktop_lib::auth::google";

constexpr const char* kGoogleStyle = R"(  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         font-family: system-ui, -apple-system, "Segoe UI", sans-serif;
         background: linear-gradient(135deg, #e8f8ee 0%, #e3f0fd 100%); }
  .card { background: #fff; border-radius: 16px; padding: 40px 48px; text-align: center;
          box-shadow: 0 10px 30px rgba(0, 0, 0, 0.08); animation: slide-up 0.5s ease-out both; }
  .check { width: 64px; height: 64px; border-radius: 50%; background: #22c55e; margin: 0 auto 20px;
           display: flex; align-items: center; justify-content: center;
           animation: pop 0.4s 0.3s cubic-bezier(0.2, 1.6, 0.4, 1) both; }
  .check svg { width: 32px; height: 32px; }
  h1 { font-size: 22px; margin: 0 0 12px; color: #1f2937; }
  p { margin: 0; line-height: 1.7; color: #374151; }
  .hint { margin-top: 16px; font-size: 12px; color: #9ca3af; }
  @keyframes slide-up { from { opacity: 0; transform: translateY(24px); } to { opacity: 1; transform: none; } }
  @keyframes pop { from { transform: scale(0); } to { transform: scale(1); } }
)";
constexpr const char* kGoogleBody = R"(<div class="card">
  <div class="check"><svg viewBox="0 0 24 24" fill="none" stroke="#fff" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><polyline points="20 6 9 17 4 12"/></svg></div>
  <h1>ログイン成功</h1>
  <p>認証が完了しました。<br>このウィンドウは自動的に閉じます。</p>
  <p class="hint">閉じない場合は手動で閉じてください</p>
</div>
)";

// application/x-www-form-urlencoded: a space becomes "+".
std::string form_component(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that isalnum gets a value in its range and c >> 4 is an index
  // from 0 to 15. For example '/' is 0x2F, giving hex[2] and hex[15], so "%2F".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

// Returns Google's ID token. The answer must also contain an access token, but that one is checked
// for presence and then dropped.
AuthResult<std::string> exchange_code(const std::string& token_url, const BackendConfig& config,
                                      const std::string& code, const std::string& redirect_uri,
                                      const std::string& verifier) {
  http::Request req;
  req.method = "POST";
  req.url = token_url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  // OAuth requires redirect_uri to equal the one sent in the authorization address, port included,
  // and code_verifier to be the text whose hash was sent there as the challenge.
  req.body = http::form_encode({{"code", code},
                                {"client_id", config.google_client_id},
                                {"client_secret", config.google_client_secret},
                                {"redirect_uri", redirect_uri},
                                {"grant_type", "authorization_code"},
                                {"code_verifier", verifier}});
  auto result = http::send(req);
  if (auto* e = result.error_if()) {
    // A failure status whose body cannot be read has an empty body.
    if (e->status != 0 && (e->status < 200 || e->status > 299)) return fail(AuthError{"Token exchange failed: "});
    return fail(AuthError{"HTTP error: " + e->message});
  }
  const auto& r = result.value();
  if (r.status < 200 || r.status > 299) return fail(AuthError{"Token exchange failed: " + r.body});
  nlohmann::json j;
  // The parser throws on malformed text; the exception is turned into an AuthError here so that
  // callers have one failure path.
  try {
    j = nlohmann::json::parse(r.body);
  } catch (const std::exception&) {
    return fail(AuthError{"HTTP error: error decoding response body"});
  }
  // A field counts as present when it is a JSON string. A null or a number is reported as missing,
  // and the get below cannot meet a wrong type.
  const auto text = [&](const char* key) { return j.is_object() && j.contains(key) && j[key].is_string(); };
  if (!text("id_token")) return fail(AuthError{"No id_token in response"});
  if (!text("access_token")) return fail(AuthError{"No access_token in response"});
  return j["id_token"].get<std::string>();
}

}  // namespace

std::string google_authorization_url(const std::string& endpoint, const std::string& client_id,
                                     const std::string& state, const std::string& challenge,
                                     const std::string& redirect_uri) {
  // Values are given unencoded, since the loop below encodes them: the scope goes out as
  // "openid+email+profile". The method S256 has to agree with how the caller derived the
  // challenge.
  const std::pair<const char*, std::string> pairs[] = {
      {"response_type", "code"},      {"client_id", client_id},
      {"state", state},               {"code_challenge", challenge},
      {"code_challenge_method", "S256"}, {"redirect_uri", redirect_uri},
      {"scope", "openid email profile"}, {"access_type", "offline"},
      {"prompt", "consent"}};
  std::string out = endpoint;
  char sep = endpoint.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : pairs) {
    out += sep;
    out += form_component(k);
    out += '=';
    out += form_component(v);
    sep = '&';
  }
  return out;
}

// Failures here send no page: the handler returns an error and wait_for_callback then closes the
// connection.
AuthResult<std::string> wait_for_google_redirect(Listener listener, std::string expected_state) {
  return wait_for_callback(std::move(listener), kGoogleWait, [&](const Callback& cb) -> AuthResult<std::string> {
    const auto state = cb.param("state");
    if (!state) return fail(AuthError{"No state in redirect (CSRF check failed)"});
    if (*state != expected_state) return fail(AuthError{"OAuth state mismatch — aborting (possible CSRF)"});
    const auto code = cb.param("code");
    if (!code) return fail(AuthError{"No authorization code in redirect"});
    // The page has to go out inside the handler, because the connection is closed as soon as the
    // handler returns. The code exchange follows later.
    cb.reply(success_reply(kGoogleStyle, kGoogleBody));
    return *code;
  });
}

SignInResult sign_in_google(AppState& app) {
  // Binding comes first because the redirect address needs the port, and the listener must already
  // be there when the browser is redirected.
  auto bound = bind_loopback_listener();
  if (!bound) return fail(bound.error());
  auto& listener = bound.value();
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port);

  const std::string origin = settings::kLocalServiceOrigin;
  const std::string auth_url = settings::get("google_auth_url", origin + "/oauth/o/oauth2/v2/auth");
  const std::string token_url = settings::get("google_token_url", origin + "/oauth/token");
  // The addresses are checked before the browser opens, so a malformed setting ends the attempt
  // without the user seeing a page.
  if (auto p = url::parse(auth_url); !p) return fail("Invalid auth URL: " + p.error());
  if (auto p = url::parse(token_url); !p) return fail("Invalid token URL: " + p.error());
  if (auto p = url::parse(redirect_uri); !p) return fail("Invalid redirect URL: " + p.error());

  // 32 random bytes make 43 base64url characters before any padding, which is the shortest
  // verifier PKCE allows.
  const std::string verifier = base64::encode_url(random_bytes(32));
  const std::string state = base64::encode_url(random_bytes(16));
  // Precondition: app.backend_config is set by the time a sign-in starts.
  const auto& config = *app.backend_config;
  const std::string address =
      google_authorization_url(auth_url, config.google_client_id, state, sha256_base64url(verifier), redirect_uri);

  TLOG_INFO(kGoogleTarget, "Opening browser for Google sign-in");
  open_in_browser(address);
  // std::function needs a copyable callable, so the listener is held through a shared pointer. The
  // wait moves it out, which means this closure can run just once.
  auto held = std::make_shared<Listener>(std::move(listener));
  auto code = run_wait([held, state] { return wait_for_google_redirect(std::move(*held), state); });
  if (!code) return fail(code.error().message);

  auto google_token = exchange_code(token_url, config, code.value(), redirect_uri, verifier);
  if (!google_token) return fail(google_token.error().message);
  auto reply = sign_in_with_idp(config.firebase_api_key, google_token.value(), kGoogleProviderId);
  if (!reply) return fail(reply.error().message);
  return complete_sign_in(app, reply.value());
}

}  // namespace tessaran::auth
