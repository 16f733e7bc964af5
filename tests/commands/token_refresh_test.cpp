// The token step against the stand-in's identity service: a stale ID token is
// refreshed before the request, the new one is sent and kept in memory; a
// refused refresh answers its text and sends nothing.
#include "commands/exchange_fixture.h"
#include "commands/api_proxy.h"
#include "support/settings.h"

#include <future>
#include <thread>

namespace tessaran {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class TokenRefresh : public testing::ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    settings::replace(testing::stand_in_settings(service_->origin()));
    service_->identity({{"apiKey", "test-key"}, {"rotateRefresh", true}});
  }
  void TearDown() override {
    settings::replace(json::object());
    ExchangeTest::TearDown();
  }

  // A stand-in session whose refresh token the state holds next to a stale ID token.
  std::string sign_in_stale(const std::string& uid, std::optional<BootClock::time_point> expires_at) {
    auto s = service_->identity_session(uid);
    auto lock = state->auth->lock();
    auto& a = *lock;
    a.id_token = "stale-id-token";
    a.refresh_token = s["refreshToken"].get<std::string>();
    a.expires_at = expires_at;
    return *a.refresh_token;
  }
  AuthState auth() {
    auto lock = state->auth->lock();
    return *lock;
  }
};

TEST_F(TokenRefresh, StaleTokenRefreshedSentAndKept) {
  struct Case {
    const char* label;
    const char* command;
    std::optional<BootClock::duration> left;  // none: expiry unknown
  };
  const std::vector<Case> cases = {
      {"expiry unknown", "api_get", std::nullopt},
      {"expired", "api_get", -10s},
      {"299 s left", "api_delete", 299s},
      {"chat stream", "api_stream_post", 60s},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<BootClock::time_point> expires_at;
    if (c.left) expires_at = BootClock::now() + *c.left;
    const auto old_refresh = sign_in_stale(std::string("u-") + c.command, expires_at);
    const size_t refreshes = service_->identity_requests().size();
    const json body = {{"message", "hi"}};
    const std::string path = std::string(c.command) == "api_stream_post" ? "/v1/chat/stream" : "/__test/r";
    json args = {{"path", path}};
    if (std::string(c.command) == "api_stream_post") args["body"] = body;

    const auto before = BootClock::now();
    auto r = call(c.command, args);
    ASSERT_TRUE(r.ok) << r.body;
    const auto a = auth();
    ASSERT_TRUE(a.id_token && a.refresh_token && a.expires_at);
    EXPECT_NE(*a.id_token, "stale-id-token");
    EXPECT_NE(*a.refresh_token, old_refresh);  // the rotated one
    EXPECT_GE(*a.expires_at, before + 3600s);
    EXPECT_LE(*a.expires_at, BootClock::now() + 3600s);
    ASSERT_EQ(requests().size(), ++sent);
    EXPECT_EQ(sent_token(sent - 1), "Bearer " + *a.id_token);
    auto tokens = service_->identity_requests();
    ASSERT_EQ(tokens.size(), refreshes + 1);
    EXPECT_NE(tokens.back()["body"].get<std::string>().find("refresh_token=" + old_refresh), std::string::npos);

    // The kept token is fresh: the next call refreshes nothing.
    ASSERT_TRUE(call("api_get", {{"path", "/__test/r"}}).ok);
    ++sent;
    EXPECT_EQ(service_->identity_requests().size(), refreshes + 1);
    EXPECT_EQ(sent_token(sent - 1), "Bearer " + *a.id_token);
  }
}

TEST_F(TokenRefresh, RefusedRefreshAnswersItsTextAndSendsNothing) {
  const std::string refusal = R"({"error":{"code":400,"message":"TOKEN_EXPIRED"}})";
  service_->identity({{"refresh", {{"status", 400}, {"body", refusal}}}});
  const auto expires_at = BootClock::now() - 1s;
  const auto old_refresh = sign_in_stale("u-refused", expires_at);
  const std::string text = "Firebase token refresh failed: " + refusal;
  EXPECT_EQ(call("api_get", {{"path", "/__test/r"}}).body, text);
  EXPECT_EQ(call("api_post", {{"path", "/__test/r"}, {"body", json::object()}}).body, text);
  EXPECT_EQ(call("api_stream_post", {{"path", "/v1/chat/stream"}, {"body", json::object()}}).body, text);
  EXPECT_TRUE(app->events_named("chat-stream").empty());
  // The uploader's form of the same step.
  auto uploader = valid_id_token(*state, "Token refresh failed: ");
  ASSERT_FALSE(uploader.ok());
  EXPECT_EQ(uploader.error(), "Token refresh failed: " + text);
  EXPECT_TRUE(requests().empty());
  const auto a = auth();
  EXPECT_EQ(a.id_token, "stale-id-token");
  EXPECT_EQ(a.refresh_token, old_refresh);
  EXPECT_EQ(a.expires_at, expires_at);
}

// A sign-out while the refresh is under way: the call goes on with the token its
// own refresh returned, and the signed-out session stays empty.
TEST_F(TokenRefresh, SignOutDuringRefreshIsNotUndone) {
  sign_in_stale("u-race", std::nullopt);
  service_->identity({{"holdRefresh", true}});
  auto pending = std::async(std::launch::async, [&] { return call("api_get", {{"path", "/__test/r"}}); });
  for (int i = 0; i < 500 && service_->identity_requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(service_->identity_requests().size(), 1u);
  {
    auto lock = state->auth->lock();
    const uint64_t next = lock->generation + 1;
    *lock = AuthState{};
    lock->generation = next;
  }
  service_->release_identity();
  auto r = pending.get();
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_NE(sent_token(0), "Bearer stale-id-token");
  const auto a = auth();
  EXPECT_FALSE(a.id_token);
  EXPECT_FALSE(a.refresh_token);
  EXPECT_FALSE(a.expires_at);
}

}  // namespace
}  // namespace tessaran
