/*
 * Talks to Firebase's sign-in and token services and works out when an ID token expires. Each
 * request goes through post_for_json, which turns transport errors, refusals and bodies that are
 * not JSON into AuthError; the calling function then picks out the members it needs.
 * ensure_fresh_id_token sits on top: it hands back the current tokens while they last long enough
 * and otherwise refreshes them. Lifetimes arrive as text and become time points in
 * expiry_from_lifetime.
 */
#include "auth/firebase.h"

#include "net/http.h"
#include "support/settings.h"
#include "support/url.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

namespace tessaran::auth {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kDecodeError = "error decoding response body";

// The base address can be set in the settings; the local service origin is passed as the default.
// `path` must begin with a slash, as nothing is put between the two.
std::string sign_in_url(std::string_view path, std::string_view api_key) {
  return settings::get("identity_toolkit_url", std::string(settings::kLocalServiceOrigin) + "/identitytoolkit") +
         std::string(path) + "?key=" + std::string(api_key);
}

std::string token_url(std::string_view api_key) {
  return settings::get("secure_token_url", std::string(settings::kLocalServiceOrigin) + "/securetoken") +
         "/v1/token?key=" + std::string(api_key);
}

bool ok_status(long s) { return s >= 200 && s <= 299; }

struct Answer {
  long status = 0;
  std::string body;
};

AuthResult<Answer> post(const std::string& url, std::string content_type, std::string body) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", std::move(content_type)}};
  req.body = std::move(body);
  auto result = http::send(req);
  // An error may still carry an HTTP status. Status 0 or a 2xx fails here, while a 500 with an
  // unreadable body goes on as an answer, so that post_for_json reports it as a refusal.
  if (auto* e = result.error_if()) {
    // A failure status whose body cannot be read has an empty body.
    if (e->status != 0 && !ok_status(e->status)) return Answer{e->status, {}};
    return fail(AuthError{"HTTP error: " + e->message});
  }
  auto& r = result.value();
  return Answer{r.status, std::move(r.body)};
}

Failure<AuthError> decode_failure() { return fail(AuthError{std::string("HTTP error: ") + kDecodeError}); }

// The answer's JSON after a 2xx status; otherwise the service's refusal
// (`refusal` + body), or the decode error for a body that is not JSON.
AuthResult<json> post_for_json(const std::string& url, std::string content_type, std::string body,
                               std::string refusal) {
  auto sent = post(url, std::move(content_type), std::move(body));
  if (!sent) return fail(sent.error());
  const auto& a = sent.value();
  // The second AuthError member is true only for 400 to 499: a 400 sets it, a 503 does not. This
  // lets a caller tell a rejected request from a failing service.
  if (!ok_status(a.status)) return fail(AuthError{std::move(refusal) + a.body, a.status >= 400 && a.status <= 499});
  // With exceptions switched off, a parse error comes back as a discarded value, which must be
  // checked before use.
  json j = json::parse(a.body, nullptr, false);
  if (j.is_discarded()) return decode_failure();
  return j;
}

// A required text member; throws when missing or not a text.
std::string text(const json& j, const char* key) { return j.at(key).get<std::string>(); }

// An optional text member: missing and null are absent; any other type throws.
std::optional<std::string> opt_text(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

AuthResult<FirebaseSignInResponse> sign_in_with_idp(std::string_view api_key, std::string_view provider_token,
                                                    std::string_view provider_id) {
  // postBody is a form string carried inside the JSON, so its values need form encoding of their
  // own besides the JSON escaping that dump() does.
  ordered_json body;
  // Encoded so that a token with '&' or '=' cannot add pairs of its own.
  body["postBody"] = "id_token=" + url::encode_query_value(provider_token) +
                     "&providerId=" + url::encode_query_value(provider_id);
  body["requestUri"] = "http://localhost";
  body["returnSecureToken"] = true;
  body["returnIdpCredential"] = true;
  auto answer = post_for_json(sign_in_url("/v1/accounts:signInWithIdp", api_key), "application/json", body.dump(),
                              "Firebase sign-in failed: ");
  if (!answer) return fail(answer.error());
  try {
    const json& j = answer.value();
    // Lands in the catch below, as a missing or wrongly typed member does, so every malformed
    // answer gives the same decode error.
    if (!j.is_object()) throw std::runtime_error("not an object");
    FirebaseSignInResponse r;
    r.id_token = text(j, "idToken");
    r.refresh_token = text(j, "refreshToken");
    r.expires_in = text(j, "expiresIn");
    r.local_id = text(j, "localId");
    r.email = opt_text(j, "email");
    r.display_name = opt_text(j, "displayName");
    r.photo_url = opt_text(j, "photoUrl");
    return r;
  } catch (const std::exception&) {
    return decode_failure();
  }
}

// Unlike sign_in_with_idp, this names the missing token in its error and fills in the other
// members: a lifetime of "3600" and an empty local ID. E-mail, display name and photo are not read
// from this answer.
AuthResult<FirebaseSignInResponse> sign_in_with_custom_token(std::string_view api_key,
                                                             std::string_view custom_token) {
  ordered_json body;
  body["token"] = std::string(custom_token);
  body["returnSecureToken"] = true;
  auto answer = post_for_json(sign_in_url("/v1/accounts:signInWithCustomToken", api_key), "application/json",
                              body.dump(), "Firebase custom token sign-in failed: ");
  if (!answer) return fail(answer.error());
  const json& j = answer.value();
  // Gives null for an answer that is no object and for a missing or non-string member alike, so
  // nothing here throws. The pointers lead into `answer` and hold only as long as it does.
  const auto member = [&](const char* key) -> const json* {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? &*it : nullptr;
  };
  FirebaseSignInResponse r;
  const json* id = member("idToken");
  if (!id) return fail(AuthError{"No idToken in custom token response"});
  const json* refresh = member("refreshToken");
  if (!refresh) return fail(AuthError{"No refreshToken in custom token response"});
  r.id_token = id->get<std::string>();
  r.refresh_token = refresh->get<std::string>();
  r.expires_in = member("expiresIn") ? member("expiresIn")->get<std::string>() : "3600";
  r.local_id = member("localId") ? member("localId")->get<std::string>() : "";
  return r;
}

AuthResult<FirebaseRefreshResponse> refresh_id_token(std::string_view api_key, std::string_view refresh_token) {
  auto answer = post_for_json(
      token_url(api_key), "application/x-www-form-urlencoded",
      http::form_encode({{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}}),
      "Firebase token refresh failed: ");
  if (!answer) return fail(answer.error());
  try {
    const json& j = answer.value();
    if (!j.is_object()) throw std::runtime_error("not an object");
    // The token service answers in snake case, where the sign-in answers use camel case. All four
    // members are required; one missing gives the decode error.
    return FirebaseRefreshResponse{text(j, "id_token"), text(j, "refresh_token"), text(j, "expires_in"),
                                   text(j, "user_id")};
  } catch (const std::exception&) {
    return decode_failure();
  }
}

// Reuses the tokens when at least 300 whole seconds are left at `now`. An unknown expiry forces a
// refresh. After a refresh the caller must take over all three returned values, since the refresh
// token may have changed too.
AuthResult<FreshTokens> ensure_fresh_id_token(std::string_view api_key, const std::string& id_token,
                                              const std::string& refresh_token,
                                              std::optional<BootClock::time_point> expires_at,
                                              BootClock::time_point now) {
  if (expires_at) {
    // The cast drops fractions, so 300.9 s left counts as 300 and reuses the token, while 299.9 s
    // counts as 299 and refreshes. An expiry already past is negative and refreshes as well.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*expires_at - now);
    if (left.count() >= 300) return FreshTokens{id_token, refresh_token, *expires_at};
  }
  auto refreshed = refresh_id_token(api_key, refresh_token);
  if (!refreshed) return fail(refreshed.error());
  auto& r = refreshed.value();
  return FreshTokens{std::move(r.id_token), std::move(r.refresh_token), expiry_from_lifetime(r.expires_in)};
}

// Reads a lifetime in whole seconds and falls back to an hour for anything else. "+7200" gives
// 7200 and "0" gives 0, while an empty text, "-5", "1.5" and "3600s" give 3600.
uint64_t lifetime_seconds(std::string_view text) {
  constexpr uint64_t kDefault = 3600;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefault;
  for (char c : text)
    if (c < '0' || c > '9') return kDefault;
  uint64_t value = 0;
  // The text is all digits by now, so what can still fail is a number too large for 64 bits; that
  // gives the default too.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefault;
  return value;
}

BootClock::time_point expiry_from_lifetime(std::string_view text, BootClock::time_point now) {
  const uint64_t seconds = lifetime_seconds(text);
  using ns = BootClock::duration;
  // Whole seconds between `now` and the last time point the clock can hold. A lifetime that
  // reaches this is pinned to the maximum instead of overflowing the addition: with 1000 s of
  // room, 999 is added and 1000 gives the maximum.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(BootClock::time_point::max() - now).count();
  if (room <= 0 || seconds >= static_cast<uint64_t>(room)) return BootClock::time_point::max();
  // The narrowing to a signed count cannot overflow, because `seconds` is below `room`, itself a
  // positive signed number.
  return now + std::chrono::duration_cast<ns>(std::chrono::seconds(static_cast<int64_t>(seconds)));
}

}  // namespace tessaran::auth
