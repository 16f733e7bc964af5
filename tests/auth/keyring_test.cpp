// Runs inside a private D-Bus session with a gnome-keyring of its own (see
// CMakeLists.txt); skipped anywhere else.
#include "auth/credentials.h"

#include "support/log.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace auth = tessaran::auth;

TEST(Keyring, TheSealingKeyLivesInTheSecretService) {
  if (!std::getenv("TESSARAN_PRIVATE_KEYRING")) GTEST_SKIP() << "needs the private keyring of its CTest entry";
  const fs::path home = fs::temp_directory_path() / ("tessaran-keyring-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  tessaran::log::testing::Capture logs;

  ASSERT_FALSE(auth::save_credentials("rt-in-keyring", std::string(R"({"localId":"k"})")));
  const fs::path folder = home / "TessaranDesktop";
  EXPECT_FALSE(fs::exists(folder / "credentials.key"));
  EXPECT_FALSE(logs.contains("Secret Service unavailable"));
  std::ifstream in(folder / "credentials.json", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().rfind(auth::kSealedHeader, 0), 0u);
  EXPECT_EQ(bytes.str().find("rt-in-keyring"), std::string::npos);
  ASSERT_TRUE(auth::load_credentials());
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-in-keyring");

  // Without the keyring's key the file cannot be opened.
  const SecretSchema schema = {"org.tessaran.Desktop.CredentialsKey",
                               SECRET_SCHEMA_NONE,
                               {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  EXPECT_TRUE(secret_password_clear_sync(&schema, nullptr, &error, "purpose", "credentials", nullptr));
  ASSERT_EQ(error, nullptr);
  EXPECT_FALSE(auth::load_credentials());
  fs::remove_all(home);
}
