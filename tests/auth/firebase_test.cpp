/*
 * Runs the Firebase sign-in and token calls against a local HTTP service that issues tokens,
 * records the requests it gets and can be told to give fixed answers. An Identity test prepares
 * the service through its control paths, makes an auth call, then checks the decoded result, the
 * recorded request or both. The calls return a value or an AuthError, whose refused flag tells a
 * rejected token from failures such as an unavailable server. The service is shared by the suite,
 * so it is reset before each test.
 */
#include "auth/firebase.h"

#include "fakes/local_service.h"
#include "support/settings.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tessaran::BootClock;
using tessaran::testing::LocalService;
namespace auth = tessaran::auth;
using nlohmann::json;

namespace {

// Gives the value or, on an error, records a failure and returns an empty T, so the test runs on
// and shows its other mismatches too.
template <class T>
T value(const auth::AuthResult<T>& r) {
  if (!r) ADD_FAILURE() << "error: " << r.error().message;
  return r ? r.value() : T{};
}
template <class T>
auth::AuthError error(const auth::AuthResult<T>& r) {
  if (r) ADD_FAILURE() << "expected an error";
  return r ? auth::AuthError{"<none>"} : r.error();
}

class Identity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = new LocalService(); }
  static void TearDownTestSuite() { delete service; }
  void SetUp() override {
    // Drops the fixed answers and recorded requests of the test before, so request counts start at
    // zero.
    service->reset();
    // Both endpoints lead to the local service; settings replaced by one test are put right here
    // before the next.
    tessaran::settings::replace({{"identity_toolkit_url", service->origin() + "/identitytoolkit"},
                                 {"secure_token_url", service->origin() + "/securetoken"}});
  }
  // Oldest first, so index 0 is the first request since the last reset.
  json requests() const { return service->get("/__control/identity/requests"); }
  static inline LocalService* service = nullptr;
  const std::string key = "local-identity-key";
};

}  // namespace

TEST(Lifetime, TextsAndTheirSeconds) {
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"3600", 3600}, {"+60", 60}, {"0", 0}, {"-60", 3600}, {"", 3600}, {"+", 3600}, {"60a", 3600},
      {"6e1", 3600}, {" 60", 3600}, {"++60", 3600}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 3600}, {"99999999999999999999", 3600}};
  // One optional plus sign and digits that fit in 64 bits are taken; the other texts fall back to
  // 3600. So 2^64 - 1 is kept, 2^64 is not, and -60 gives an hour rather than a time in the past.
  for (const auto& [text, seconds] : cases) EXPECT_EQ(auth::lifetime_seconds(text), seconds) << '"' << text << '"';

  const auto now = BootClock::now();
  EXPECT_EQ(auth::expiry_from_lifetime("+60", now), now + 60s);
  EXPECT_EQ(auth::expiry_from_lifetime("x", now), now + 3600s);
  // Beyond the clock's range: the far end, not a wrapped value in the past.
  EXPECT_EQ(auth::expiry_from_lifetime("18446744073709551615", now), BootClock::time_point::max());
}

TEST_F(Identity, FreshnessDecidesByTheRememberedExpiryAlone) {
  const auto session = service->post("/__control/identity/session", {{"uid", "u1"}});
  const std::string id = session["idToken"], rt = session["refreshToken"];
  // One fixed time goes into each call of the loop, so the limit is met exactly: 300 s left keeps
  // the token, 299.9 s renews it.
  const auto now = BootClock::now();
  struct Case {
    const char* name;
    std::optional<BootClock::time_point> expiry;
    bool refreshes;
  };
  const std::vector<Case> cases = {
      {"unknown", std::nullopt, true},
      {"past", now - 5s, true},
      {"299.9 s", now + 299'900ms, true},
      {"300 s", now + 300s, false},
      {"an hour", now + 3600s, false},
  };
  size_t expected_requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = value(auth::ensure_fresh_id_token(key, id, rt, c.expiry, now));
    // The flag adds 1 or 0: a token that is still fresh must cause no request.
    expected_requests += c.refreshes;
    EXPECT_EQ(requests().size(), expected_requests);
    if (c.refreshes) {
      EXPECT_NE(t.id_token, id);
      EXPECT_EQ(t.refresh_token, rt);
      // Measured after the call, so 3500 leaves an hour's lifetime 100 s for the request.
      EXPECT_GT(t.expires_at, BootClock::now() + 3500s);
    } else {
      EXPECT_EQ(t.id_token, id);
      EXPECT_EQ(t.expires_at, *c.expiry);
    }
  }
  const auto r = requests()[0];
  EXPECT_EQ(r["path"], "token");
  EXPECT_EQ(r["query"]["key"], key);
  EXPECT_EQ(r["contentType"], "application/x-www-form-urlencoded");
  EXPECT_EQ(r["body"], "grant_type=refresh_token&refresh_token=" + rt);

  service->post("/__control/identity/revoke", {{"refreshToken", rt}});
  // With no known expiry a refresh is forced, and the revoked token makes the service refuse it.
  const auto e = error(auth::ensure_fresh_id_token(key, id, rt, std::nullopt));
  EXPECT_EQ(e.message.rfind("Firebase token refresh failed: {", 0), 0u) << e.message;
  EXPECT_NE(e.message.find("INVALID_REFRESH_TOKEN"), std::string::npos);
  EXPECT_TRUE(e.refused);
}

TEST_F(Identity, ProviderSignInSendsTheExactBodyAndDecodesTheSession) {
  const std::string token = service->post("/__control/identity/provider-token",
      {{"providerId", "google.com"}, {"sub", "g1"}, {"email", "g@example.com"}, {"displayName", "G"}})["token"];
  const auto r = value(auth::sign_in_with_idp(key, token, auth::kGoogleProviderId));
  EXPECT_EQ(r.local_id, "google-g1");
  EXPECT_EQ(r.email, "g@example.com");
  EXPECT_EQ(r.display_name, "G");
  EXPECT_FALSE(r.photo_url);
  EXPECT_EQ(r.expires_in, "3600");
  ASSERT_FALSE(r.id_token.empty());
  // Compared as text, so key order and spacing count as well.
  EXPECT_EQ(service->call("GET", "/__control/identity/requests")[0]["body"],
            R"({"postBody":"id_token=)" + token +
                R"(&providerId=google.com","requestUri":"http://localhost","returnSecureToken":true,"returnIdpCredential":true})");
  EXPECT_EQ(requests()[0]["contentType"], "application/json");

  // Values with separators stay inside their own pair.
  (void)auth::sign_in_with_idp(key, "a&providerId=evil.com", auth::kAppleProviderId);
  // There are two layers: the JSON is parsed off first, then the token's & and = must show as %26
  // and %3D, which leaves one id_token value and the real providerId.
  EXPECT_EQ(json::parse(std::string(requests()[1]["body"]))["postBody"],
            "id_token=a%26providerId%3Devil.com&providerId=apple.com");
}

TEST_F(Identity, AnswersThatFailOrDoNotDecode) {
  const std::string decode = "HTTP error: error decoding response body";
  // A complete answer; the two copies below spoil one field each, so their failure comes from that
  // field.
  const json session_body = {{"idToken", "i"}, {"refreshToken", "r"}, {"expiresIn", "3600"}, {"localId", "l"}};
  struct Case {
    const char* name;
    json switches;
    std::string call;  // idp | custom | refresh
    std::string message;
    // True for the 400 and 403 answers, false for the 503 and for a 200 that does not decode.
    bool refused = false;
  };
  json number_expiry = session_body;
  number_expiry["expiresIn"] = 3600;
  json number_email = session_body;
  number_email["email"] = 5;
  const std::vector<Case> cases = {
      {"idp expiresIn a number", {{"signInIdp", {{"status", 200}, {"body", number_expiry}}}}, "idp", decode},
      {"idp email a number", {{"signInIdp", {{"status", 200}, {"body", number_email}}}}, "idp", decode},
      {"idp not JSON", {{"signInIdp", {{"status", 200}, {"body", "<html>"}}}}, "idp", decode},
      {"idp refused", {{"signInIdp", {{"status", 400}, {"body", "{\"error\":\"bad\"}"}}}}, "idp",
       "Firebase sign-in failed: {\"error\":\"bad\"}", true},
      {"custom refused", {{"signInCustom", {{"status", 403}, {"body", "no"}}}}, "custom",
       "Firebase custom token sign-in failed: no", true},
      {"custom not an object", {{"signInCustom", {{"status", 200}, {"body", "[1]"}}}}, "custom",
       "No idToken in custom token response"},
      {"custom without refresh token", {{"signInCustom", {{"status", 200}, {"body", {{"idToken", "i"}}}}}}, "custom",
       "No refreshToken in custom token response"},
      {"custom not JSON", {{"signInCustom", {{"status", 200}, {"body", "x"}}}}, "custom", decode},
      {"refresh without user_id",
       {{"refresh", {{"status", 200}, {"body", {{"id_token", "i"}, {"refresh_token", "r"}, {"expires_in", "1"}}}}}},
       "refresh", decode},
      {"refresh refused, empty body", {{"refresh", {{"status", 400}, {"body", ""}}}}, "refresh",
       "Firebase token refresh failed: ", true},
      {"refresh unavailable", {{"refresh", {{"status", 503}, {"body", "later"}}}}, "refresh",
       "Firebase token refresh failed: later", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a fixed answer from the case before could stay in force.
    service->reset();
    service->post("/__control/identity", c.switches);
    auth::AuthError e;
    if (c.call == "idp") e = error(auth::sign_in_with_idp(key, "t", "google.com"));
    else if (c.call == "custom") e = error(auth::sign_in_with_custom_token(key, "t"));
    else e = error(auth::refresh_id_token(key, "t"));
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.refused, c.refused);
  }
}

TEST_F(Identity, CustomTokenSessionIsBuiltByItsLooserRule) {
  // This answer has a number as expiresIn, no localId, and an email and displayName. The number
  // becomes text, the missing id an empty string, and the last two are left out, while the
  // provider sign-in fails on such a number.
  service->post("/__control/identity",
                {{"signInCustom", {{"status", 200}, {"body", {{"idToken", "i"}, {"refreshToken", "r"}, {"expiresIn", 3600},
                                                              {"email", "e@x"}, {"displayName", "D"}}}}}});
  auto r = value(auth::sign_in_with_custom_token(key, "c&t"));
  EXPECT_EQ(r.expires_in, "3600");
  EXPECT_EQ(r.local_id, "");
  EXPECT_FALSE(r.email);
  EXPECT_FALSE(r.display_name);
  // The token sits in JSON here and not in a form, so its & stays unescaped.
  EXPECT_EQ(requests()[0]["body"], R"({"token":"c&t","returnSecureToken":true})");

  // Removes the fixed answer, so the service makes a session of its own for the custom token and
  // its uid comes back as local_id.
  service->reset();
  const std::string custom = service->post("/__control/identity/custom-token", {{"uid", "line-U1"}})["token"];
  r = value(auth::sign_in_with_custom_token(key, custom));
  EXPECT_EQ(r.local_id, "line-U1");
  EXPECT_FALSE(r.id_token.empty());
}

TEST_F(Identity, TransportFailuresKeepTheKeyOutOfTheText) {
  // Nothing is expected to listen on port 1, so the connection fails before there is an answer.
  tessaran::settings::replace({{"secure_token_url", "http://127.0.0.1:1/securetoken"}});
  const auto e = error(auth::refresh_id_token("secret-api-key", "rt"));
  EXPECT_EQ(e.message.rfind("HTTP error: ", 0), 0u);
  // The key travels in the URL's query, which an HTTP error text may quote.
  EXPECT_EQ(e.message.find("secret-api-key"), std::string::npos);
  EXPECT_FALSE(e.refused);
}
