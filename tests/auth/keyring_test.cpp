// The Secret Service for real: a session bus of this test's own (nothing is
// started on demand there, so no prompter either), a gnome-keyring per case,
// and a monitor on the bus that sees every prompt a client asks for.
#include "auth/credentials.h"
#include "auth/credentials_key.h"
#include "e2e/child_process.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace auth = tessaran::auth;
using tessaran::testing::ChildProcess;
using namespace std::chrono_literals;

namespace {

// The process id keeps concurrent runs apart, and repeated calls in one run give the same path:
// process 4211 always gets tessaran-keyring-4211 under the temporary directory.
fs::path scratch() { return fs::temp_directory_path() / ("tessaran-keyring-" + std::to_string(::getpid())); }

// A file that is missing or can't be opened reads as an empty string, since nothing is copied from
// the failed stream and no exception is raised. Comparisons against the result therefore also
// notice a file that was never written.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// A private session bus for the whole process; its address replaces whatever
// bus the test environment has, before anything connects to one.
class PrivateBus : public ::testing::Environment {
 public:
  // Stays empty when the programs are not found or the bus prints no address in time. The
  // fixture's SetUp reads that as the signal to skip.
  static inline std::string address;

  void SetUp() override {
    if (std::system("command -v dbus-daemon dbus-monitor gnome-keyring-daemon >/dev/null") != 0) return;
    // Process ids are reused, so a directory left by an earlier run with the same id has to go
    // before the new bus puts its socket there.
    fs::remove_all(scratch());
    fs::create_directories(scratch());
    const fs::path config = scratch() / "bus.conf";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // configuration is complete on disk before dbus-daemon is started to read it. The eavesdrop
    // rules permit a third connection to receive messages addressed to others, and the own rule
    // lets the keyring daemon claim its name.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << (scratch() / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the bus stays in the process started here instead of moving to a background
    // one, so the handle in bus_ still refers to it at teardown. The address goes to descriptor 1,
    // where the next step waits for it.
    bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"});
    if (auto line = bus_->wait_line("unix:", 10s)) {
      address = *line;
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
  }
  void TearDown() override {
    if (!address.empty()) {
      // The process's shared connection would end the process with the bus.
      if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // GIO hands out one shared session connection per process, so the flag set through this
        // reference also holds for the pointer kept by session_bus(). It must be cleared before
        // bus_.reset() drops the bus.
        g_dbus_connection_set_exit_on_close(c, FALSE);
        g_object_unref(c);
      }
    }
    bus_.reset();
    std::error_code ec;
    // The bus is stopped before its socket directory is deleted, and the error_code overload keeps
    // a failed removal from throwing out of the teardown.
    fs::remove_all(scratch(), ec);
  }

 private:
  std::optional<ChildProcess> bus_;
};

// The variable exists so that the registration runs during static initialisation, ahead of the
// test run. GoogleTest takes ownership of the environment, so it must not be deleted here.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Connects on the first call and keeps that connection for the rest of the process. The first call
// must therefore come after PrivateBus::SetUp has replaced the bus address.
GDBusConnection* session_bus() {
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

// Asks the bus daemon who owns the name instead of calling the service, so the question has an
// answer even while no keyring is running. A failed call counts as not owned, which lets
// eventually() simply try again.
bool secrets_on_bus() {
  GVariant* r = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  // GVariant writes a gboolean, which is an int, so a C++ bool must not be passed as the target.
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

// Runs the condition at least once, then pauses 20 ms between tries. The deadline is looked at
// between tries, so a slow condition can overrun it; with the default 10 s there are at most about
// 500 tries.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class Keyring : public ::testing::Test {
 protected:
  // Gives the case a directory named after it, then points the configuration home there so that
  // credentials land in folder(). The variable is process-wide, so cases of this fixture can't run
  // side by side in one process.
  void SetUp() override {
    if (PrivateBus::address.empty()) GTEST_SKIP() << "needs dbus-daemon, dbus-monitor and gnome-keyring-daemon";
    home_ = scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "run");
    // The daemon gets this directory as XDG_RUNTIME_DIR, which the XDG convention requires to be
    // accessible to its owner alone.
    fs::permissions(home_ / "run", fs::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // Two match rules: the first catches calls on the prompt interface, the second catches the
    // Ping that prompts() sends as an end marker.
    monitor_.emplace(std::vector<std::string>{"dbus-monitor", "--address", PrivateBus::address,
                                              "interface='org.freedesktop.Secret.Prompt'", "member='Ping'"});
    // A connection that turns into a monitor gives up its unique name, and the resulting NameLost
    // is the sign that watching has begun. Going on earlier could miss a prompt and let a case
    // pass wrongly.
    ASSERT_TRUE(monitor_->wait_line_containing("member=NameLost", 10s)) << "the bus monitor did not start";
  }
  void TearDown() override {
    // libsecret caches its service proxy for the process. Dropping it here makes the next case
    // connect to its own daemon instead of reusing a session with the one stopped below.
    secret_service_disconnect();
    keyring_.reset();
    monitor_.reset();
  }

  // A gnome-keyring of the case's own: with its login keyring created and
  // unlocked as the default one, or with no keyring but the session's.
  void start_keyring(bool with_login_keyring) {
    const std::string daemon = "gnome-keyring-daemon --foreground --components=secrets";
    // The --unlock option reads the login password from standard input; printf adds no newline, so
    // the password is exactly "pw". The data home lies under home_, which keeps the keyring files
    // inside the case's directory.
    keyring_.emplace(std::vector<std::string>{"sh", "-c",
                                              with_login_keyring ? "printf pw | exec " + daemon + " --unlock"
                                                                 : "exec " + daemon + " </dev/null"},
                     ChildProcess::Env{{"HOME", home_.string()},
                                       {"XDG_DATA_HOME", (home_ / "data").string()},
                                       {"XDG_RUNTIME_DIR", (home_ / "run").string()}},
                     home_ / "keyring.log");
    ASSERT_TRUE(eventually(secrets_on_bus)) << read_file(home_ / "keyring.log");
    if (!with_login_keyring) return;
    // The login keyring is made the default once it is unlocked.
    ASSERT_TRUE(eventually([] {
      GError* e = nullptr;
      SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
      if (!s) {
        g_clear_error(&e);
        return false;
      }
      // A null collection without an error means that the default alias points nowhere yet. Both
      // that and a failed lookup return false, so the polling goes on.
      SecretCollection* c =
          secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e);
      g_clear_error(&e);
      g_object_unref(s);
      if (!c) return false;
      g_object_unref(c);
      return true;
    }));
  }

  // Every prompt a client asked the keyring for up to now.
  std::vector<std::string> prompts() {
    // The code under test has already finished its calls, so their messages passed the bus before
    // this Ping. Once the monitor prints the Ping, any earlier prompt is in its output too, and an
    // empty list is real evidence rather than a matter of timing. The reply itself doesn't matter.
    g_dbus_connection_call_sync(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                nullptr, nullptr);
    EXPECT_TRUE(monitor_->wait_line_containing("member=Ping", 10s));
    std::vector<std::string> out;
    for (auto& line : monitor_->lines())
      if (line.find("interface=org.freedesktop.Secret.Prompt") != std::string::npos) out.push_back(line);
    return out;
  }

  fs::path folder() const { return home_ / "config" / "TessaranDesktop"; }

  fs::path home_;
  std::optional<ChildProcess> monitor_;
  std::optional<ChildProcess> keyring_;
};

TEST_F(Keyring, AnUnlockedDefaultKeyringKeepsTheKey) {
  start_keyring(true);
  tessaran::log::testing::Capture logs;
  // save_credentials returns an optional error, so a false value is success.
  ASSERT_FALSE(auth::save_credentials("rt-in-keyring", std::string(R"({"localId":"k"})")));
  // No key file on disk shows that the sealing key went to the keyring and the fallback was not
  // used.
  EXPECT_FALSE(fs::exists(folder() / "credentials.key"));
  EXPECT_FALSE(logs.contains("Secret Service unavailable"));
  const std::string bytes = read_file(folder() / "credentials.json");
  EXPECT_EQ(bytes.rfind(auth::kSealedHeader, 0), 0u);
  EXPECT_EQ(bytes.find("rt-in-keyring"), std::string::npos);
  ASSERT_TRUE(auth::load_credentials());
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-in-keyring");

  // Without the keyring's key the file cannot be opened.
  const SecretSchema schema = {"org.tessaran.Desktop.CredentialsKey",
                               SECRET_SCHEMA_NONE,
                               {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  // Returns TRUE when an item was actually removed, so this also proves that the key was stored
  // under this schema name and attribute. If either changes in the code under test, the schema
  // above has to follow.
  EXPECT_TRUE(secret_password_clear_sync(&schema, nullptr, &error, "purpose", "credentials", nullptr));
  ASSERT_EQ(error, nullptr);
  EXPECT_FALSE(auth::load_credentials());
  EXPECT_EQ(prompts(), std::vector<std::string>{});
}

// Unlocking the keyring or creating a default one would ask the user: neither
// happens, the key file serves instead.
TEST_F(Keyring, ALockedKeyringIsPassedByWithoutAPrompt) {
  start_keyring(true);
  ASSERT_FALSE(auth::save_credentials("rt-sealed-by-keyring", std::nullopt));
  const std::string sealed_by_keyring = read_file(folder() / "credentials.json");
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(service) << error->message;
  SecretCollection* login =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(login) << error->message;
  // A one-element list built on the stack; it owns nothing, so it is not freed, and login is
  // released separately below.
  GList objects{login, nullptr, nullptr};
  // The return value is the number of objects locked, so anything but 1 means the keyring is still
  // open and the rest of the case would prove nothing.
  ASSERT_EQ(secret_service_lock_sync(service, &objects, nullptr, nullptr, &error), 1) << (error ? error->message : "");
  g_object_unref(login);
  g_object_unref(service);

  EXPECT_FALSE(auth::load_credentials());
  // A load that can't get the key must leave the sealed file byte for byte as it was, because
  // unlocking the keyring later makes it readable again.
  EXPECT_EQ(read_file(folder() / "credentials.json"), sealed_by_keyring);
  ASSERT_FALSE(auth::save_credentials("rt-sealed-by-key-file", std::nullopt));
  EXPECT_TRUE(fs::exists(folder() / "credentials.key"));
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-sealed-by-key-file");
  EXPECT_EQ(prompts(), std::vector<std::string>{});
}

TEST_F(Keyring, NoDefaultKeyringIsPassedByWithoutAPrompt) {
  // Without a login keyring no collection stands behind the default alias, so saving has to fall
  // back to the key file rather than ask for a new keyring.
  start_keyring(false);
  ASSERT_FALSE(auth::save_credentials("rt-no-default", std::nullopt));
  EXPECT_TRUE(fs::exists(folder() / "credentials.key"));
  EXPECT_EQ(auth::load_credentials()->refresh_token, "rt-no-default");
  EXPECT_EQ(prompts(), std::vector<std::string>{});
}

}  // namespace
