// A private configuration folder, a keyring that does not answer, an
// application state whose identity requests go to the stand-in service, and
// helpers to make sessions there.
#pragma once

#include "auth/credentials.h"
#include "fakes/fake_key_store.h"
#include "auth/firebase.h"
#include "fakes/local_service.h"
#include "state.h"
#include "support/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaran::testing {

// Shares one service process among the tests of a suite and resets it before each test, which then
// gets its own configuration folder, settings and application state. SetUp puts the folder and the
// settings in place before it builds the state.
class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = new LocalService(); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  void SetUp() override {
    service->reset();
    // Process id and test name together keep test processes running side by side out of each
    // other's folders.
    config_home = std::filesystem::temp_directory_path() /
                  ("tessaran-auth-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(config_home);
    std::filesystem::create_directories(config_home);
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    use_service(*service);
    state = fresh_state();
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights back, so that a folder a test left locked can still be removed.
    // The error code covers the case where it was never created.
    std::filesystem::permissions(config_home / "TessaranDesktop", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(config_home, ec);
  }

  static void use_service(const LocalService& s, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json values = stand_in_settings(s.origin());
    values.update(extra);
    settings::replace(values);
  }

  // Each call builds a new state over the same config_home, so a test can make a second one beside
  // or after the first.
  std::shared_ptr<AppState> fresh_state() const {
    BackendConfig config;
    config.default_api_base_url = service->origin();
    config.firebase_api_key = "local-identity-key";
    config.google_client_id = "local-desktop-client";
    config.google_client_secret = "local-desktop-secret";
    return AppState::create_with(config, AudioCache{config_home / "cache"});
  }

  // A session of the stand-in, as a sign-in reply.
  auth::FirebaseSignInResponse session(const std::string& uid, const nlohmann::json& profile = nlohmann::json::object()) {
    const auto s = service->identity_session(uid, profile);
    auth::FirebaseSignInResponse r;
    r.id_token = s["idToken"];
    r.refresh_token = s["refreshToken"];
    r.expires_in = s["expiresIn"];
    r.local_id = uid;
    // Email and display name come from the profile passed in, not from the service's reply, and
    // stay at their defaults when it lacks them.
    if (profile.contains("email")) r.email = profile["email"];
    if (profile.contains("displayName")) r.display_name = profile["displayName"];
    return r;
  }

  size_t identity_requests() const { return service->identity_requests().size(); }
  std::filesystem::path credentials() const { return config_home / "TessaranDesktop" / "credentials.json"; }
  // A missing file gives an empty string, the same as an empty one.
  std::string file_bytes() const {
    std::ifstream in(credentials(), std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
  }

  // One pointer for all suites built on this fixture; it is valid only between SetUpTestSuite and
  // TearDownTestSuite.
  static inline LocalService* service = nullptr;
  // No keyring answers: the credentials key lives in its key file.
  FakeKeyStore keyring;
  std::filesystem::path config_home;
  std::shared_ptr<AppState> state;
};

}  // namespace tessaran::testing
