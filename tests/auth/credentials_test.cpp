/*
 * Checks how credentials are saved, loaded and deleted on a real file system, with the sealing key
 * kept either in a fake keyring or in a key file beside the sealed file. The fixture points the
 * config folder at a fresh temporary folder, and the auth calls, which take no path, work there.
 * Save and delete return an optional error text, so a false result means success; load returns
 * nothing when the file cannot be opened. Files and keys carry over between the steps of a test,
 * so their order matters.
 */
#include "auth/credentials.h"

#include "auth/credentials_key.h"
#include "fakes/fake_key_store.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace auth = tessaran::auth;

namespace {

class CredentialsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so test processes running side by side do
    // not meet.
    home = fs::temp_directory_path() / ("tessaran-cred-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed may have left a folder of the same name, and an old key file in it would
    // change the outcome.
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home); }
  // Binary, so sealed bytes compare exactly; a missing file reads as an empty string.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  fs::path home;
  tessaran::testing::FakeKeyStore keyring;  // answers nothing unless a case says so
};

}  // namespace

TEST_F(CredentialsFile, SealedWithAKeyFileWhenNoKeyringAnswers) {
  tessaran::log::testing::Capture logs;
  const fs::path path = home / "TessaranDesktop" / "credentials.json";
  EXPECT_EQ(auth::credentials_path(), path);
  ASSERT_FALSE(auth::save_credentials("rt-secret-value", std::string(R"({"localId":"u1"})")));

  const std::string bytes = read(path);
  // A search from position 0 with rfind can match only at the start, so this is a prefix test.
  EXPECT_EQ(bytes.rfind(auth::kSealedHeader, 0), 0u);
  EXPECT_EQ(bytes.find("rt-secret-value"), std::string::npos);
  EXPECT_EQ(mode(path), 0600u);
  EXPECT_EQ(mode(path.parent_path()), 0700u);
  EXPECT_EQ(mode(path.parent_path() / "credentials.key"), 0600u);
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  const auto loaded = auth::load_credentials();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->refresh_token, "rt-secret-value");
  EXPECT_EQ(loaded->user_info_json, R"({"localId":"u1"})");

  // A second save reuses the key; the warning came once per process at most.
  ASSERT_FALSE(auth::save_credentials("rt-2", std::nullopt));
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-2");
  EXPECT_FALSE(auth::load_credentials()->user_info_json);
  EXPECT_LE(logs.find("Secret Service unavailable").size(), 1u);
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("rt-"), std::string::npos) << r.message;
  EXPECT_FALSE(keyring.held());
}

TEST_F(CredentialsFile, TheKeyringKeepsTheKeyWhileItAnswers) {
  keyring.set_available(true);
  const fs::path folder = home / "TessaranDesktop";
  ASSERT_FALSE(auth::save_credentials("rt-in-keyring", std::nullopt));
  ASSERT_TRUE(keyring.held());
  EXPECT_FALSE(fs::exists(folder / "credentials.key"));
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-in-keyring");

  // Locked: the file cannot be opened and stays; a new save goes to a key file,
  // and both keys open what they sealed once the keyring answers again.
  keyring.set_available(false);
  // Kept to be put back below, after a save under the other key has overwritten it.
  const std::string sealed_by_keyring = read(folder / "credentials.json");
  EXPECT_FALSE(auth::load_credentials());
  EXPECT_EQ(read(folder / "credentials.json"), sealed_by_keyring);
  ASSERT_FALSE(auth::save_credentials("rt-in-key-file", std::nullopt));
  EXPECT_TRUE(fs::exists(folder / "credentials.key"));
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-in-key-file");
  keyring.set_available(true);
  // The keyring answers again, yet its key did not seal this file: loading must still find the one
  // in the key file.
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-in-key-file");
  std::ofstream(folder / "credentials.json", std::ios::binary | std::ios::trunc) << sealed_by_keyring;
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-in-keyring");

  // Without the keyring's key the file cannot be opened.
  keyring.forget();
  // The key file goes too, so neither key is left to try.
  fs::remove(folder / "credentials.key");
  EXPECT_FALSE(auth::load_credentials());
}

TEST_F(CredentialsFile, PlainDamagedAndForeignFiles) {
  const fs::path path = auth::credentials_path();
  fs::create_directories(path.parent_path());
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> refresh_token;
  };
  std::string damaged;
  {
    // This save also leaves a key file, so the damaged copy fails for its content and not for want
    // of a key.
    ASSERT_FALSE(auth::save_credentials("rt", std::nullopt));
    damaged = read(path);
    // XOR with a nonzero value is sure to change the byte, while the size and the header stay as
    // they were.
    damaged[damaged.size() - 3] ^= 0x5a;
  }
  const std::vector<Case> cases = {
      {"plain JSON", R"({"refresh_token":"rt-plain","user_info_json":null})", "rt-plain"},
      {"plain without user", R"({"refresh_token":"rt-plain"})", "rt-plain"},
      {"tampered seal", damaged, std::nullopt},
      {"header only", std::string(auth::kSealedHeader), std::nullopt},
      {"not JSON", "hello", std::nullopt},
      {"token a number", R"({"refresh_token":5})", std::nullopt},
      {"not UTF-8", "{\"refresh_token\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    const auto loaded = auth::load_credentials();
    // A failed load becomes nullopt, so one comparison covers both the token and the refusal.
    EXPECT_EQ(loaded ? std::optional(loaded->refresh_token) : std::nullopt, c.refresh_token);
    EXPECT_EQ(read(path), c.content);  // reading never changes the file
  }

  // Sealed under another key: not readable.
  std::string other(auth::kCredentialsKeyBytes, 'k');
  // Well formed, but sealed with a key of the right length that is not the one in the key file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << *auth::seal(R"({"refresh_token":"x"})", other);
  EXPECT_FALSE(auth::load_credentials());
  // The same key opens what it sealed, so the refusal above is due to the key alone.
  EXPECT_EQ(auth::unseal(*auth::seal("abc", other), other), "abc");
}

TEST_F(CredentialsFile, WriteAndDeleteFailuresAreReported) {
  fs::create_directories(home / "x");
  // The folder's place is taken by a file.
  std::ofstream(home / "TessaranDesktop") << "in the way";
  const auto dir_err = auth::save_credentials("rt", std::nullopt);
  ASSERT_TRUE(dir_err);
  EXPECT_EQ(dir_err->rfind("Dir create error: ", 0), 0u) << *dir_err;
  // Clears the way, so that the later save gets past creating the folder and fails at the file.
  fs::remove(home / "TessaranDesktop");

  EXPECT_FALSE(auth::delete_credentials());  // nothing there: removed already
  // The file's place is taken by a folder: neither written nor removed.
  fs::create_directories(auth::credentials_path() / "inner");
  const auto write_err = auth::save_credentials("rt", std::nullopt);
  ASSERT_TRUE(write_err);
  EXPECT_EQ(write_err->rfind("File write error: ", 0), 0u) << *write_err;
  // The inner folder keeps this one from being empty, so even a delete that can remove empty
  // folders has to fail.
  const auto del_err = auth::delete_credentials();
  ASSERT_TRUE(del_err);
  EXPECT_EQ(del_err->rfind("File delete error: ", 0), 0u) << *del_err;
}
