/*
 * Drives the settings commands through a registry table with a fake app and checks the JSON text
 * or error they answer and what they log. The first test walks one shared state through a chain of
 * base URL changes, reading the configuration back after each change, so a step's expectation
 * depends on the steps before it. The others check how the outcome of registering shortcuts is
 * reported, and that choosing a recording device leaves the reported configuration as it was.
 */
#include "fakes/command_harness.h"
#include "support/log.h"

#include <gtest/gtest.h>

namespace tessaran {
namespace {

using testing::call_command;

// The settings family.
constexpr auto settings_table = testing::table_of<register_settings_commands>;

constexpr const char* kTarget = "tessaran_desktop_lib::commands::settings_commands";
constexpr const char* kDefault = "https://api.example.test";

// One sequence: each step's answer, then the base URL get_app_config reports.
TEST(SettingsCommands, SetApiBaseUrlSequence) {
  BackendConfig cfg;
  cfg.default_api_base_url = kDefault;
  auto state = AppState::create_with(cfg, AudioCache{"/nonexistent"});
  auto app = std::make_shared<testing::FakeApp>();
  struct Step {
    const char* args;
    const char* error;     // nullptr: answers null
    const char* base_url;  // get_app_config's apiBaseUrl afterwards
    const char* log;       // expected info line, or nullptr
  } steps[] = {
      {R"({})", nullptr, kDefault, "API base URL reset to default"},
      {R"({"url":"  https://staging.example.test/api///  "})", nullptr, "https://staging.example.test/api",
       "API base URL overridden (scheme=https, host=Some(\"staging.example.test\"))"},
      {R"({"url":"http://192.168.1.5:8000"})", "http is only allowed for localhost/loopback",
       "https://staging.example.test/api", nullptr},
      {R"({"url":"ftp://files.example.test"})", "Unsupported scheme: ftp", "https://staging.example.test/api", nullptr},
      {R"({"url":"file:///etc/passwd"})", "Unsupported scheme: file", "https://staging.example.test/api", nullptr},
      {R"({"url":"api.example.test"})", "Invalid URL: relative URL without a base", "https://staging.example.test/api", nullptr},
      {R"({"url":"https://x.test:99999"})", "Invalid URL: invalid port number", "https://staging.example.test/api", nullptr},
      {R"({"url":"http://LOCALHOST:8000/"})", nullptr, "http://LOCALHOST:8000",
       "API base URL overridden (scheme=http, host=Some(\"localhost\"))"},
      {R"({"url":"http://127.1:9000"})", nullptr, "http://127.1:9000",
       "API base URL overridden (scheme=http, host=Some(\"127.0.0.1\"))"},
      {R"({"url":"http://[::1]:8000"})", nullptr, "http://[::1]:8000",
       "API base URL overridden (scheme=http, host=Some(\"[::1]\"))"},
      {R"({"url":"   "})", nullptr, kDefault, "API base URL reset to default"},
      {R"({"url":"https://b.example.test"})", nullptr, "https://b.example.test", nullptr},
      {R"({"url":null})", nullptr, kDefault, "API base URL reset to default"},
      {R"({"url":"https://c.example.test"})", nullptr, "https://c.example.test", nullptr},
      {R"({"url":""})", nullptr, kDefault, "API base URL reset to default"},
      {R"({"url":42})", "invalid args `url` for command `set_api_base_url`: invalid type: integer `42`, expected a string",
       kDefault, nullptr},
  };
  for (auto& s : steps) {
    // A new capture per step keeps a line logged by an earlier step, such as the repeated reset
    // message, from satisfying this one.
    log::testing::Capture logs;
    auto r = call_command(settings_table(), "set_api_base_url", s.args, state, app);
    if (s.error) {
      EXPECT_FALSE(r.ok) << s.args;
      EXPECT_EQ(r.body, s.error) << s.args;
      // A refused URL must leave no line at all under the settings target. For accepted steps a
      // null log means the line is simply not checked.
      EXPECT_TRUE(logs.find("", kTarget).empty()) << s.args;
    } else {
      EXPECT_TRUE(r.ok) << s.args << ": " << r.body;
      EXPECT_EQ(r.body, "null");
    }
    if (s.log) {
      EXPECT_TRUE(logs.contains(s.log, kTarget)) << s.args;
    }
    // Reading back through the command, not the state, also covers the refused steps: their
    // base_url is the one already in force.
    auto cfg_reply = call_command(settings_table(), "get_app_config", "{}", state, app);
    ASSERT_TRUE(cfg_reply.ok);
    // The reply is compared as text, so key order and the explicit nulls count too.
    EXPECT_EQ(cfg_reply.body, std::string(R"({"apiBaseUrl":")") + s.base_url +
                                  R"(","sherpaModelPath":null,"recordingDeviceIndex":null,"globalShortcuts":null})")
        << s.args;
  }
}

// The system-wide shortcuts as their registration came out: null before it was tried.
TEST(SettingsCommands, AppConfigTellsWhetherTheGlobalShortcutsWork) {
  auto state = AppState::create_with(BackendConfig{}, AudioCache{"/nonexistent"});
  // An empty outcome means the registration worked, and other text is the error to report. A
  // missing outcome means it was not tried yet, which must not look like a failure.
  const struct {
    std::optional<std::string> outcome;
    const char* reported;
  } cases[] = {
      {std::nullopt, "null"},
      {"", R"({"registered":true,"error":null})"},
      {"Alt+T は他のアプリが使用中です", R"({"registered":false,"error":"Alt+T は他のアプリが使用中です"})"},
  };
  for (const auto& c : cases) {
    // The outcome is set on the app, so each case needs a new one; the shared state carries
    // nothing over.
    auto app = std::make_shared<testing::FakeApp>();
    if (c.outcome) app->set_hotkeys_outcome(*c.outcome);
    auto cfg = call_command(settings_table(), "get_app_config", "{}", state, app).value();
    EXPECT_EQ(cfg["globalShortcuts"], nlohmann::json::parse(c.reported));
  }
}

TEST(SettingsCommands, SetRecordingDeviceOnlyLogs) {
  auto state = AppState::create_with(BackendConfig{}, AudioCache{"/nonexistent"});
  auto app = std::make_shared<testing::FakeApp>();
  log::testing::Capture logs;
  // An index and a missing argument are both accepted, and the log tells them apart as Some(3) and
  // None.
  EXPECT_TRUE(call_command(settings_table(), "set_recording_device", R"({"deviceIndex":3})", state, app).ok);
  EXPECT_TRUE(call_command(settings_table(), "set_recording_device", R"({})", state, app).ok);
  EXPECT_TRUE(logs.contains("set_recording_device: Some(3)", kTarget));
  EXPECT_TRUE(logs.contains("set_recording_device: None", kTarget));
  // The index given above must not show up here: the command answers ok but stores nothing that
  // this reply reports.
  auto cfg = call_command(settings_table(), "get_app_config", "{}", state, app).value();
  EXPECT_TRUE(cfg["recordingDeviceIndex"].is_null());
}

}  // namespace
}  // namespace tessaran
