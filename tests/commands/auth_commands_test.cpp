#include "fakes/fake_browser.h"
#include "fakes/session_fixture.h"
#include "fakes/command_harness.h"

using tessaran::testing::call_command;
using tessaran::testing::FakeApp;
using tessaran::testing::FakeBrowser;
using tessaran::testing::SessionTest;

namespace {

class AuthCommands : public SessionTest {
 protected:
  tessaran::testing::CallResult call(const std::string& name) { return call_command(tessaran::testing::table_of<tessaran::register_auth_commands>(), name, "{}", state, app); }
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
};

}  // namespace

TEST_F(AuthCommands, SignInStateTokenAndSignOutThroughTheRegistry) {
  auto r = call("get_auth_state");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"({"isAuthenticated":false,"user":null})");
  r = call("get_valid_token");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Not authenticated");

  FakeBrowser browser;
  r = call("sign_in_line");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, R"({"localId":"line-U4af4980629","email":null,"displayName":null,"photoUrl":null})");
  r = call("get_auth_state");
  EXPECT_EQ(r.body, R"({"isAuthenticated":true,"user":{"localId":"line-U4af4980629","email":null,"displayName":null,"photoUrl":null}})");

  r = call("get_valid_token");
  ASSERT_TRUE(r.ok) << r.body;
  {
    auto lock = state->auth->lock();
    EXPECT_EQ(r.value(), *lock->id_token);
  }

  r = call("sign_out");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(call("get_auth_state").body, R"({"isAuthenticated":false,"user":null})");
  EXPECT_FALSE(std::filesystem::exists(credentials()));
}

TEST_F(AuthCommands, FailedSignInsAnswerWithTheirText) {
  FakeBrowser browser;
  service->post("/__control/relays", {{"apple", {{"params", {{"error", "user cancelled"}}}}}});
  const auto r = call("sign_in_apple");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Apple Sign-In failed: user cancelled");
  EXPECT_EQ(call("get_auth_state").body, R"({"isAuthenticated":false,"user":null})");
}
