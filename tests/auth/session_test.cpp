#include "auth/session.h"

#include "fakes/session_fixture.h"

#include <thread>

namespace fs = std::filesystem;
namespace auth = tessaran::auth;
using nlohmann::json;
using tessaran::testing::SessionTest;

namespace {

// Reparsing the dumped text gives a plain json value, so comparisons don't depend on the order of
// the keys.
json state_of(tessaran::AppState& s) { return json::parse(auth::get_auth_state(s).dump()); }
const json kSignedOut = {{"isAuthenticated", false}, {"user", nullptr}};

std::string token_or_error(const auth::AuthResult<std::string>& r) {
  if (!r) return "error: " + r.error().message;
  return r.value();
}

}  // namespace

TEST_F(SessionTest, NoFileThenSignInThenStateFromMemory) {
  EXPECT_EQ(state_of(*state), kSignedOut);
  const auto reply = session("google-g1", {{"email", "g@x"}, {"displayName", "G"}});
  const auto user = auth::complete_sign_in(*state, reply).value();
  EXPECT_EQ(user.local_id, "google-g1");
  const json expected_user = {{"localId", "google-g1"}, {"email", "g@x"}, {"displayName", "G"}, {"photoUrl", nullptr}};
  // Counted after the sign-in, so the next check shows that reading the state of a signed-in
  // session sends nothing.
  const auto before = identity_requests();
  EXPECT_EQ(state_of(*state), (json{{"isAuthenticated", true}, {"user", expected_user}}));
  EXPECT_EQ(identity_requests(), before);
  EXPECT_TRUE(fs::exists(credentials()));

  // The next start restores the same user from the file.
  auto next = fresh_state();
  EXPECT_EQ(state_of(*next), (json{{"isAuthenticated", true}, {"user", expected_user}}));
  // The file holds the refresh token but the new state has no ID token yet, so the restore costs
  // exactly one request.
  EXPECT_EQ(identity_requests(), before + 1);
  {
    // The inner block releases the lock before state_of reads the same state again.
    auto lock = next->auth->lock();
    EXPECT_TRUE(lock->id_token);
    EXPECT_EQ(lock->refresh_token, reply.refresh_token);
    EXPECT_TRUE(lock->expires_at);
  }
  EXPECT_EQ(state_of(*next)["isAuthenticated"], true);
  EXPECT_EQ(identity_requests(), before + 1);
}

TEST_F(SessionTest, RestoreOutcomesByTheServiceAnswer) {
  struct Case {
    const char* name;
    json switches;
    bool revoke, offline, file_kept;
  };
  // The file goes when the service itself turns the refresh token down, and stays when the answer
  // says nothing about the token, as with a 503 or no connection. Deleting it in the latter cases
  // would sign users out over a passing outage.
  const std::vector<Case> cases = {
      {"refused refresh", json::object(), true, false, false},
      {"refused with 400 body", {{"refresh", {{"status", 400}, {"body", "{}"}}}}, false, false, false},
      {"service failing", {{"refresh", {{"status", 503}, {"body", "later"}}}}, false, false, true},
      {"offline", json::object(), false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->reset();
    // Points the configuration back at the working service, because the offline case redirects one
    // of its addresses.
    use_service(*service);
    const auto reply = session("u1");
    ASSERT_FALSE(auth::save_credentials(reply.refresh_token, std::string(R"({"localId":"u1"})")));
    service->post("/__control/identity", c.switches);
    if (c.revoke) service->post("/__control/identity/revoke", {{"refreshToken", reply.refresh_token}});
    // Nothing is expected to listen on port 1, so the connection is refused at once and no request
    // reaches the service.
    if (c.offline) use_service(*service, {{"secure_token_url", "http://127.0.0.1:1/securetoken"}});
    auto s = fresh_state();
    EXPECT_EQ(state_of(*s), kSignedOut);
    // Checked after state_of, since reading the state is what triggers the restore and any
    // deletion.
    EXPECT_EQ(fs::exists(credentials()), c.file_kept);
    // Not tried again in this run.
    const auto requests = identity_requests();
    EXPECT_EQ(state_of(*s), kSignedOut);
    EXPECT_EQ(identity_requests(), requests);
  }
}

TEST_F(SessionTest, UnreadableFileStaysAndDamagedUserRestoresWithoutOne) {
  fs::create_directories(credentials().parent_path());
  std::ofstream(credentials()) << "garbage";
  EXPECT_EQ(state_of(*state), kSignedOut);
  // A file that can't be understood is left alone, and without a refresh token there is nothing to
  // ask the service.
  EXPECT_EQ(file_bytes(), "garbage");
  EXPECT_EQ(identity_requests(), 0u);

  const auto reply = session("u2");
  std::ofstream(credentials(), std::ios::trunc)
      << json({{"refresh_token", reply.refresh_token}, {"user_info_json", "{broken"}}).dump();
  // The first state has already made its one attempt at restoring, so a new one is needed to read
  // the replaced file.
  auto s = fresh_state();
  EXPECT_EQ(state_of(*s), (json{{"isAuthenticated", true}, {"user", nullptr}}));
  const auto stored = auth::load_credentials();
  ASSERT_TRUE(stored);
  // The broken user text is dropped during the restore, while the refresh token beside it is still
  // good enough to sign in.
  EXPECT_FALSE(stored->user_info_json);
  EXPECT_EQ(file_bytes().rfind(auth::kSealedHeader, 0), 0u);  // rewritten sealed
}

TEST_F(SessionTest, TokenStepRefreshesAndRewritesOnlyARotatedRefreshToken) {
  EXPECT_EQ(token_or_error(auth::fresh_session_token(*state, true)), "error: Not authenticated");
  const auto reply = session("u3", {{"email", "e@x"}});
  ASSERT_TRUE(auth::complete_sign_in(*state, reply).ok());

  // Fresh: same token, no request.
  EXPECT_EQ(token_or_error(auth::fresh_session_token(*state, true)), reply.id_token);
  // The token from the sign-in reply is still valid, so neither the sign-in nor this call
  // contacted the service.
  EXPECT_EQ(identity_requests(), 0u);

  // Stale, same refresh token: new ID token, file untouched.
  const std::string sealed = file_bytes();
  { auto lock = state->auth->lock(); lock->expires_at.reset(); }
  // The expiry cleared just above makes the token count as stale, so this call has to refresh.
  const auto t1 = token_or_error(auth::fresh_session_token(*state, true));
  EXPECT_NE(t1, reply.id_token);
  // The service returned the refresh token already on file, so there was nothing to store.
  EXPECT_EQ(file_bytes(), sealed);

  // Rotated: the file gets the new refresh token with the current user.
  service->post("/__control/identity", {{"rotateRefresh", true}});
  { auto lock = state->auth->lock(); lock->expires_at.reset(); }
  const auto t2 = token_or_error(auth::fresh_session_token(*state, true));
  std::string rotated;
  {
    auto lock = state->auth->lock();
    EXPECT_EQ(lock->id_token, t2);
    rotated = *lock->refresh_token;
  }
  EXPECT_NE(rotated, reply.refresh_token);
  const auto stored = auth::load_credentials();
  // The old refresh token has been replaced, so a file still holding it could fail at the next
  // start. Memory and file must agree on the new one.
  EXPECT_EQ(stored->refresh_token, rotated);
  EXPECT_EQ(auth::user_from_json(*stored->user_info_json)->email, "e@x");

  // A refused refresh is reported and changes nothing.
  service->post("/__control/identity/revoke", {{"refreshToken", rotated}});
  { auto lock = state->auth->lock(); lock->expires_at.reset(); }
  EXPECT_EQ(token_or_error(auth::fresh_session_token(*state, true)).rfind("error: Firebase token refresh failed: ", 0), 0u);
  auto lock = state->auth->lock();
  // Unlike a refused refresh during a restore, one during a running session keeps the user signed
  // in with the previous ID token.
  EXPECT_TRUE(lock->is_authenticated);
  EXPECT_EQ(lock->id_token, t2);
}

TEST_F(SessionTest, SignOutEndsTheSessionUnlessTheFileStays) {
  EXPECT_FALSE(auth::sign_out(*state));  // no file: fine
  ASSERT_TRUE(auth::complete_sign_in(*state, session("u4")).ok());

  fs::remove(credentials());
  // A directory with something in it now stands at the file's path. A plain remove can't delete
  // that, which forces the error without relying on permissions.
  fs::create_directories(credentials() / "blocker");
  const auto err = auth::sign_out(*state);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("File delete error: ", 0), 0u) << *err;
  // The session survives because the stored credentials do: reporting a sign-out here would let
  // the next start sign the user back in.
  EXPECT_EQ(state_of(*state)["isAuthenticated"], true);

  fs::remove_all(credentials());
  EXPECT_FALSE(auth::sign_out(*state));
  EXPECT_EQ(state_of(*state), kSignedOut);
  auto lock = state->auth->lock();
  EXPECT_FALSE(lock->id_token);
  EXPECT_FALSE(lock->refresh_token);
  EXPECT_FALSE(lock->expires_at);
}

TEST_F(SessionTest, SignInThatCannotBeStoredLeavesTheSession) {
  ASSERT_TRUE(auth::complete_sign_in(*state, session("first")).ok());
  fs::remove_all(credentials().parent_path());
  // An ordinary file takes the place of the credentials directory, so creating the directory fails
  // and nothing can be stored.
  std::ofstream(credentials().parent_path()) << "in the way";
  const auto r = auth::complete_sign_in(*state, session("second"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Dir create error: ", 0), 0u);
  auto lock = state->auth->lock();
  // The failed second sign-in must not reach memory, or the running session and the stored one
  // would name different users.
  EXPECT_EQ(lock->user->local_id, "first");
}

TEST_F(SessionTest, LineUserHasOnlyItsId) {
  auto reply = session("line-U9");
  ASSERT_TRUE(auth::complete_sign_in(*state, reply).ok());
  const json user = {{"localId", "line-U9"}, {"email", nullptr}, {"displayName", nullptr}, {"photoUrl", nullptr}};
  EXPECT_EQ(state_of(*state)["user"], user);
  // The absent fields come back as null from the file too, not as empty strings.
  EXPECT_EQ(state_of(*fresh_state())["user"], user);
}

TEST_F(SessionTest, SignOutDuringARefreshKeepsTheUserSignedOut) {
  ASSERT_TRUE(auth::complete_sign_in(*state, session("u5")).ok());
  { auto lock = state->auth->lock(); lock->expires_at.reset(); }
  // The service holds its reply until the release below. Rotation is switched on because a rotated
  // token is what would normally make the refresh write the file again.
  service->post("/__control/identity", {{"holdRefresh", true}, {"rotateRefresh", true}});
  std::string result;
  std::thread refresh([&] { result = token_or_error(auth::fresh_session_token(*state, true)); });
  while (identity_requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above has seen the request arrive, so the refresh is in flight here. That sign_out
  // returns at all shows that the refresh doesn't keep the state locked while it waits for the
  // network.
  ASSERT_FALSE(auth::sign_out(*state));
  service->post("/__control/identity/release");
  refresh.join();
  // The service did answer with a new token, but the session it belonged to is gone, so the result
  // is discarded. Storing it would bring back both the session and the file.
  EXPECT_EQ(result, "error: Not authenticated");
  EXPECT_EQ(state_of(*state), kSignedOut);
  EXPECT_FALSE(fs::exists(credentials()));
  auto lock = state->auth->lock();
  EXPECT_FALSE(lock->refresh_token);
}
