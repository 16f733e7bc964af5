/*
 * Drives the Google, Apple and LINE sign-in flows from start to finish with a fake browser and a
 * local service. A flow opens an address, the fake browser follows it to the loopback redirect,
 * and the flow checks that redirect before it contacts the identity service. The tests then look
 * at all sides: the flow's result, the addresses and pages the browser recorded, the requests the
 * service received, and the log. Failure cases first reset the service and then switch on one
 * deviation, so their order doesn't matter.
 */
#include "auth/sign_in.h"

#include "fakes/fake_browser.h"
#include "auth/random.h"
#include "auth/session.h"
#include "fakes/session_fixture.h"
#include "support/log.h"

#include <regex>

namespace fs = std::filesystem;
namespace auth = tessaran::auth;
using nlohmann::json;
using tessaran::testing::FakeBrowser;
using tessaran::testing::SessionTest;

namespace {

// Adds to the session fixture a browser that records its visits and a way to run any of the flows
// and compare the outcome as text.
class SignIn : public SessionTest {
 protected:
  // Success gives the user as JSON text and failure gives "error: " and the message, so one string
  // comparison covers both.
  std::string run(auth::SignInResult (*flow)(tessaran::AppState&)) {
    auto r = flow(*state);
    if (!r) return "error: " + r.error();
    return to_json(r.value()).dump();
  }
  json oauth_requests() const { return service->get("/__control/oauth/requests"); }
  // Reads the flag under the lock and returns a copy, so callers hold no lock while they go on.
  bool signed_in() {
    auto lock = state->auth->lock();
    return lock->is_authenticated;
  }
  FakeBrowser browser;
};

// An address without a question mark is parsed whole, because find then returns npos and adding 1
// wraps to 0.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
  return auth::parse_form(url.substr(url.find('?') + 1));
}

}  // namespace

TEST_F(SignIn, GoogleEndToEndWithPkce) {
  tessaran::log::testing::Capture logs;
  EXPECT_EQ(run(auth::sign_in_google),
            R"({"localId":"google-1001","email":"user@example.com","displayName":"Local User","photoUrl":null})");
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(fs::exists(credentials()));
  EXPECT_TRUE(logs.contains("Opening browser for Google sign-in", "tessaran_desktop_lib::auth::google"));

  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 1u);
  const std::string& address = visits[0].url;
  // The match is anchored at position 0 and covers the fixed start of the address up to the state,
  // whose value changes from run to run.
  EXPECT_EQ(address.rfind(service->origin() + "/oauth/o/oauth2/v2/auth?response_type=code&client_id=local-desktop-client&state=", 0), 0u);
  EXPECT_NE(address.find("&scope=openid+email+profile&access_type=offline&prompt=consent"), std::string::npos);
  const auto q = query_of(address);
  std::vector<std::string> keys;
  for (const auto& [k, v] : q) keys.push_back(k);
  // Pins the order of the parameters as well as their presence. The checks below pick values by
  // position, such as q[2] for the state and q[5] for the redirect address, so a change here moves
  // them too.
  EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                            "code_challenge_method", "redirect_uri", "scope", "access_type", "prompt"}));
  // 22 characters of unpadded base64url are what 16 bytes encode to: 128 bits at 6 bits a
  // character is 21.3, rounded up.
  EXPECT_TRUE(std::regex_match(q[2].second, std::regex("[A-Za-z0-9_-]{22}")));
  EXPECT_EQ(q[4].second, "S256");
  EXPECT_TRUE(std::regex_match(q[5].second, std::regex("http://127\\.0\\.0\\.1:[0-9]+")));
  // Looks at the raw address because query_of has already decoded the values and would hide
  // missing escaping.
  EXPECT_NE(address.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);

  ASSERT_TRUE(visits[0].page);
  EXPECT_EQ(visits[0].page->status, 200);
  EXPECT_EQ(visits[0].page->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(visits[0].page->body.find("ログイン成功"), std::string::npos);
  EXPECT_NE(visits[0].page->body.find("閉じない場合は手動で閉じてください"), std::string::npos);

  const auto token = oauth_requests();
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0]["contentType"], "application/x-www-form-urlencoded");
  const auto form = auth::parse_form(std::string(token[0]["body"]));
  keys.clear();
  for (const auto& [k, v] : form) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "client_id", "client_secret", "redirect_uri", "grant_type",
                                            "code_verifier"}));
  // 43 characters correspond to 32 bytes: 256 bits at 6 bits a character is 42.7, rounded up. It
  // is also the shortest verifier PKCE allows.
  EXPECT_TRUE(std::regex_match(form[5].second, std::regex("[A-Za-z0-9_-]{43}")));
  // Repeats the server's side of PKCE: hashing the verifier sent with the code must give the
  // challenge that was in the browser's address.
  EXPECT_EQ(auth::sha256_base64url(form[5].second), q[3].second);
  // OAuth requires the exchange to name the same redirect address as the authorization request,
  // including the port chosen for this run.
  EXPECT_EQ(form[3].second, q[5].second);
  // Neither the client secret nor the verifier may show up in any record, whatever its level.
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message.find("local-desktop-secret"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(form[5].second), std::string::npos) << r.message;
  }
}

TEST_F(SignIn, GoogleFailuresLeaveTheUserSignedOut) {
  struct Case {
    const char* name;
    json oauth;
    std::string want;  // result, or "error: ..." (a prefix when it ends with "...")
    size_t token_requests;
  };
  // The count at the end of a case tells how far the flow got: 0 means the redirect was rejected
  // before the code was exchanged, 1 means the exchange took place and its reply was the problem.
  const std::vector<Case> cases = {
      {"forged state", {{"state", "forged"}}, "error: OAuth state mismatch — aborting (possible CSRF)", 0},
      {"no state", {{"omitState", true}}, "error: No state in redirect (CSRF check failed)", 0},
      {"refused by the user", {{"deny", true}}, "error: No authorization code in redirect", 0},
      {"no access token", {{"token", {{"status", 200}, {"body", {{"id_token", "x"}}}}}},
       "error: No access_token in response", 1},
      {"no id token", {{"token", {{"status", 200}, {"body", {{"access_token", "a"}}}}}}, "error: No id_token in response", 1},
      {"refused exchange", {{"token", {{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}}},
       R"(error: Token exchange failed: {"error":"invalid_grant"})", 1},
      {"wrong client secret", {{"clientSecret", "another"}}, "error: Token exchange failed: {\"error\":\"invalid_client\"...", 1},
      {"not JSON", {{"token", {{"status", 200}, {"body", "<html>"}}}}, "error: HTTP error: error decoding response body", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the switches of the previous case and its recorded requests, so the count below
    // belongs to this case alone.
    service->post("/__control/reset");
    service->post("/__control/oauth", c.oauth);
    const auto got = run(auth::sign_in_google);
    // A wanted text ending in three dots is compared as a prefix without them. The client secret
    // case needs this because the service's reply goes on after the error code.
    if (c.want.size() > 3 && c.want.compare(c.want.size() - 3, 3, "...") == 0)
      EXPECT_EQ(got.rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << got;
    else
      EXPECT_EQ(got, c.want);
    EXPECT_EQ(oauth_requests().size(), c.token_requests);
    // A redirect that is refused gets no answer; an accepted one gets the page.
    const auto visits = browser.visits();
    // One browser serves the whole test and its visits add up, so the latest is the one that
    // belongs to this case.
    ASSERT_FALSE(visits.empty());
    EXPECT_EQ(visits.back().page.has_value(), c.token_requests > 0) << visits.back().error;
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(fs::exists(credentials()));
  }

  // A token reply without Google's own refresh token is enough.
  service->post("/__control/reset");
  // Asks the service for a provider token it will accept later, since a made-up ID token would
  // fail at the identity step. The subject "7" comes back as the local id "google-7".
  const std::string provider_token = service->post("/__control/identity/provider-token",
                                                   {{"providerId", "google.com"}, {"sub", "7"}})["token"];
  service->post("/__control/oauth", {{"token", {{"status", 200}, {"body", {{"id_token", provider_token}, {"access_token", "a"}}}}}});
  EXPECT_EQ(run(auth::sign_in_google), R"({"localId":"google-7","email":null,"displayName":null,"photoUrl":null})");
}

TEST_F(SignIn, AppleEndToEnd) {
  tessaran::log::testing::Capture logs;
  EXPECT_EQ(run(auth::sign_in_apple),
            R"({"localId":"apple-000123.apple","email":"relay@privaterelay.example","displayName":null,"photoUrl":null})");
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(logs.contains("Opening browser for Apple Sign-In via web OAuth relay", "tessaran_desktop_lib::auth::apple"));
  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 1u);
  // The state has the form of a random UUID: the third group starts with the version digit 4, and
  // the fourth with 8, 9, a or b for the variant.
  EXPECT_TRUE(std::regex_match(visits[0].url,
                               std::regex(service->origin() + "/auth/apple/desktop\\?port=[0-9]+&state="
                                          "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << visits[0].url;
  ASSERT_TRUE(visits[0].page);
  EXPECT_EQ(visits[0].page->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(visits[0].page->body.find("このウィンドウは自動的に閉じます"), std::string::npos);
  const auto idp = service->get("/__control/identity/requests");
  ASSERT_EQ(idp.size(), 1u);
  EXPECT_NE(std::string(idp[0]["body"]).find("&providerId=apple.com\""), std::string::npos);
}

TEST_F(SignIn, AppleRedirectCases) {
  struct Case {
    const char* name;
    json params;
    std::string error;
    std::string page;  // a text the page must hold; "" = the browser gets no answer
  };
  // The state is checked before anything else in the redirect: an error without the state reports
  // the mismatch and its text is not shown. An error with the right state wins over a token that
  // came along with it.
  const std::vector<Case> cases = {
      {"error beside a valid token", {{"error", "<b>denied</b> & co"}}, "Apple Sign-In failed: <b>denied</b> & co",
       "<p>&lt;b&gt;denied&lt;/b&gt; &amp; co</p>"},
      {"no state", {{"state", nullptr}}, "CSRF state mismatch", "CSRF error"},
      {"wrong state", {{"state", "0000"}}, "CSRF state mismatch", "CSRF error"},
      {"error without the state", {{"state", nullptr}, {"error", "forged"}}, "CSRF state mismatch", "CSRF error"},
      {"no id token", {{"id_token", nullptr}}, "No id_token in callback", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A browser of the case's own starts with no visits, so the count of 1 below is exact.
    FakeBrowser own;
    service->post("/__control/reset");
    service->post("/__control/relays", {{"apple", {{"params", c.params}}}});
    EXPECT_EQ(run(auth::sign_in_apple), "error: " + c.error);
    // None of these redirects may lead to a request to the identity service, even when a token was
    // present.
    EXPECT_EQ(identity_requests(), 0u);
    EXPECT_FALSE(signed_in());
    const auto visits = own.visits();
    ASSERT_EQ(visits.size(), 1u);
    if (c.page.empty()) {
      EXPECT_FALSE(visits[0].page);
    } else {
      ASSERT_TRUE(visits[0].page) << visits[0].error;
      EXPECT_NE(visits[0].page->body.find(c.page), std::string::npos) << visits[0].page->body;
      // The returned error keeps the raw text, but the page must carry it escaped; otherwise
      // markup from the redirect would become part of the page.
      EXPECT_EQ(visits[0].page->body.find("<b>denied"), std::string::npos);
    }
  }
}

TEST_F(SignIn, LineEndToEndWithOnlyTheUserId) {
  tessaran::log::testing::Capture logs;
  EXPECT_EQ(run(auth::sign_in_line), R"({"localId":"line-U4af4980629","email":null,"displayName":null,"photoUrl":null})");
  EXPECT_TRUE(logs.contains("Opening browser for LINE sign-in (relay via backend)", "tessaran_desktop_lib::auth::line"));
  auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_NE(visits[0].url.find("/auth/line/desktop?port="), std::string::npos);
  ASSERT_TRUE(visits[0].page);
  EXPECT_EQ(visits[0].page->status, 200);
  // This flow answers the browser with an empty body, unlike the other two, which send a page.
  EXPECT_EQ(visits[0].page->body, "");
  EXPECT_EQ(json::parse(auth::get_auth_state(*state).dump())["user"]["email"], nullptr);

  // Leaves the user id out of the service's reply. The sign-in still succeeds and the id is an
  // empty string, not null.
  service->post("/__control/identity", {{"omitLocalId", true}});
  EXPECT_EQ(run(auth::sign_in_line), R"({"localId":"","email":null,"displayName":null,"photoUrl":null})");
}

TEST_F(SignIn, LineRedirectCases) {
  struct Case {
    const char* name;
    json params;
    std::string error;
  };
  // As with Apple, a missing state is reported ahead of an error or token in the same redirect.
  const std::vector<Case> cases = {
      {"error with the state", {{"error", "cancelled"}}, "LINE login error: cancelled"},
      {"token without state", {{"state", nullptr}}, "CSRF state mismatch"},
      {"error without state", {{"state", nullptr}, {"error", "x"}}, "CSRF state mismatch"},
      {"no token", {{"token", nullptr}}, "No token in LINE callback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser own;
    service->post("/__control/reset");
    service->post("/__control/relays", {{"line", {{"params", c.params}}}});
    EXPECT_EQ(run(auth::sign_in_line), "error: " + c.error);
    EXPECT_EQ(identity_requests(), 0u);
    const auto visits = own.visits();
    ASSERT_EQ(visits.size(), 1u);
    ASSERT_TRUE(visits[0].page) << visits[0].error;  // every redirect gets the empty 200 reply
    EXPECT_EQ(visits[0].page->status, 200);
  }
}

// Both flows run against the same application state and browser. Each has its own listener port
// and state value, so neither takes the other's redirect.
TEST_F(SignIn, TwoSignInsAtOnceEachEndOnTheirOwn) {
  std::string first, second;
  // Each thread writes a string of its own, and both are read after the joins, so the results need
  // no lock.
  std::thread a([&] { first = run(auth::sign_in_google); });
  std::thread b([&] { second = run(auth::sign_in_line); });
  a.join();
  b.join();
  EXPECT_EQ(first.rfind(R"({"localId":"google-1001")", 0), 0u) << first;
  EXPECT_EQ(second.rfind(R"({"localId":"line-U4af4980629")", 0), 0u) << second;
  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 2u);
  // Which flow opens its address first is not fixed, so the visits are compared with each other
  // and not with a provider.
  EXPECT_NE(query_of(visits[0].url), query_of(visits[1].url));
  // Which user the shared state ends up with depends on which flow finishes last, so the check
  // stops at being signed in.
  EXPECT_TRUE(signed_in());
}
