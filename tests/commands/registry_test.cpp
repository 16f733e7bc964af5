/*
 * Exercises the command table: which names it answers to, how JSON arguments are checked, which
 * thread a command body runs on, and how its result or exception becomes one reply. Most cases
 * register small lambdas in a table of their own and send a name and an argument string through
 * call_command; two use the program's real table. Captured counters and thread ids show how far a
 * body got, so an error text alone never counts as proof that nothing ran.
 */
#include "commands/registry.h"
#include "fakes/command_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

namespace tessaran {
namespace {

using testing::call_command;

// Builds a fresh state on every call. The host lies under the reserved .test domain and the cache
// directory is a path that should not exist, so the state points at no real backend or user data.
std::shared_ptr<AppState> test_state() {
  BackendConfig cfg;
  cfg.default_api_base_url = "https://api.example.test";
  return AppState::create_with(cfg, AudioCache{"/nonexistent/cache"});
}

// The names the page may call; the table holds no others.
const std::set<std::string> kAllCommands = {
    "set_api_base_url", "get_app_config", "set_recording_device", "get_capture_protected", "set_capture_protected",
    "toggle_main_window", "ensure_overlay_visible", "debug_overlay", "toggle_overlay", "unfocus_overlay_input",
    "focus_overlay_for_input", "hide_overlay", "show_overlay", "sync_overlay_state", "start_recording",
    "stop_recording", "force_stop_recording", "discard_recording", "take_recovered_recordings", "pause_recording", "resume_recording", "get_recording_status",
    "list_audio_devices", "check_microphone_permission", "check_screen_capture_permission",
    "request_screen_capture_permission", "load_sherpa_model", "get_stt_status", "quick_transcribe",
    "is_system_capture_available", "load_translation_model", "unload_translation_model",
    "get_translation_stt_status", "batch_transcribe_from_cache", "batch_transcribe_translate_from_cache",
    "download_model", "check_model_status", "download_translation_model", "delete_translation_model",
    "check_all_translation_models", "cancel_translation_download", "sign_in_google", "sign_in_apple",
    "sign_in_line", "sign_out", "get_auth_state", "get_valid_token", "api_get", "api_post", "api_put", "api_patch",
    "api_delete", "api_stream_post", "cache_audio", "get_cached_audio_bytes", "list_cached_sessions",
    "evict_cached_audio", "start_background_upload", "download_and_open_export", "upload_bytes_to_url",
    "upload_file_to_url", "get_file_stat", "connect_session_events", "disconnect_session_events",
    "subscribe_session", "unsubscribe_session", "capture_screen", "ensure_gemma_sidecar", "stop_gemma_sidecar",
    "gemma_sidecar_status", "gemma_sidecar_request", "gemma_sidecar_stream_request", "gemma_model_status",
    "download_gemma_model", "cancel_gemma_model_download", "delete_gemma_model"};

// A command added to the program's table must also be added to the set, and the count raised. The
// count also catches a name typed twice, because a set keeps only one copy. The comparison runs
// from table to set, so a listed name absent from the table does not fail here.
TEST(Registry, TableHoldsOnlyKnownNames) {
  ASSERT_EQ(kAllCommands.size(), 76u);
  const CommandTable table = program_command_table();
  for (auto& name : table.names()) EXPECT_TRUE(kAllCommands.count(name)) << name;
  EXPECT_NE(table.find("get_app_config"), nullptr);
}

TEST(Registry, NamesMatchExactly) {
  const CommandTable table = program_command_table();
  auto app = std::make_shared<testing::FakeApp>();
  // Near misses of one real name: other case, a space at either end, one letter more, one letter
  // less, and empty. Trimming, case folding or prefix matching in the lookup would let one of them
  // through.
  for (const char* name : {"GET_APP_CONFIG", "Get_app_config", "get_app_config ", " get_app_config",
                           "get_app_configs", "get_app_confi", ""}) {
    auto r = call_command(table, name, "{}", test_state(), app);
    EXPECT_FALSE(r.known) << '"' << name << '"';
  }
  // The control: the exact spelling succeeds with the same state and arguments, so the refusals
  // above come from the name alone.
  EXPECT_TRUE(call_command(table, "get_app_config", "{}", test_state(), app).ok);
}

TEST(Registry, InvalidArgumentsRejectBeforeTheBodyRuns) {
  CommandTable table;
  std::atomic<int> runs{0};
  // The key is named only inside the body, so its type is checked when opt reads it. A bad value
  // has to leave the body at that read, before the counter moves; a missing key and null both pass
  // as no value.
  table.add("set_recording_device", [&](CommandContext& c) {
    c.args.opt<uint64_t>("deviceIndex");
    ++runs;
    return Reply::ok();
  });
  auto state = test_state();
  auto app = std::make_shared<testing::FakeApp>();
  struct Case { const char* args; bool ok; const char* error; } cases[] = {
      {R"({})", true, ""},
      {R"({"deviceIndex":null})", true, ""},
      {R"({"deviceIndex":3})", true, ""},
      {R"({"deviceIndex":"3"})", false,
       "invalid args `deviceIndex` for command `set_recording_device`: invalid type: string \"3\", expected u64"},
      {R"({"deviceIndex":-2})", false,
       "invalid args `deviceIndex` for command `set_recording_device`: invalid value: integer `-2`, expected u64"},
      {R"({"deviceIndex":2.5})", false,
       "invalid args `deviceIndex` for command `set_recording_device`: invalid type: floating point `2.5`, expected u64"},
  };
  // Arguments that are not one object are refused even by a command that reads no key.
  table.add("get_recording_status", [&](CommandContext&) {
    ++runs;
    return Reply::ok();
  });
  // An array, a string, a number, a boolean and an object with a trailing comma, which is not
  // valid JSON. The body reads no argument, so the refusal cannot come from a key lookup.
  for (const char* args : {"[1]", "\"x\"", "3", "true", "{\"a\":1,}"}) {
    int before = runs;
    auto r = call_command(table, "get_recording_status", args, state, app, std::chrono::seconds(10));
    EXPECT_FALSE(r.ok) << args;
    EXPECT_EQ(runs, before) << args;
    // Searching backwards from position 0 makes this a prefix test; the rest of the message
    // differs with the input and is left open.
    EXPECT_EQ(r.body.rfind("invalid args `args` for command `get_recording_status`: ", 0), 0u) << r.body;
  }
  // A bare null is the one non-object accepted, and it stands for no arguments.
  EXPECT_TRUE(call_command(table, "get_recording_status", "null", state, app, std::chrono::seconds(10)).ok);
  for (auto& c : cases) {
    int before = runs;
    auto r = call_command(table, "set_recording_device", c.args, state, app, std::chrono::seconds(10));
    EXPECT_EQ(r.ok, c.ok) << c.args;
    // Compares the difference, since the counter is shared by both commands and keeps growing
    // across the cases.
    EXPECT_EQ(runs - before, c.ok ? 1 : 0) << c.args;
    if (!c.ok) {
      EXPECT_EQ(r.body, c.error);
    }
  }
}

TEST(Registry, OverlappingCallsRunAtTheSameTime) {
  CommandTable table;
  // Opens only when two threads have arrived, so neither call can return before the other has
  // entered the body.
  std::latch both_inside(2);
  table.add("wait_for_peer", [&](CommandContext&) {
    both_inside.arrive_and_wait();  // deadlocks unless the two calls overlap
    return Reply::ok("done");
  });
  auto state = test_state();
  auto app = std::make_shared<testing::FakeApp>();
  // call_command waits for its reply, so the first call needs a thread of its own while the second
  // runs on the test's thread.
  auto first = std::async(std::launch::async, [&] { return call_command(table, "wait_for_peer", "{}", state, app, std::chrono::seconds(10)); });
  auto second = call_command(table, "wait_for_peer", "{}", state, app, std::chrono::seconds(10));
  EXPECT_TRUE(second.ok);
  EXPECT_TRUE(first.get().ok);
}

// A started command's first part runs on the calling thread and its rest on the
// pool, with the same context; what either part throws is its one answer.
TEST(Registry, StartedCommandsSplitBetweenCallerAndPool) {
  CommandTable table;
  std::thread::id start_thread, rest_thread;
  table.add_started("two_parts", [&](CommandContext& c) -> CommandRest {
    start_thread = std::this_thread::get_id();
    const auto n = c.args.get<int64_t>("n");
    if (n < 0) throw std::runtime_error("negative");
    // n is copied because it is a local of the first part, which has returned by the time this
    // runs. The context is held by reference and must therefore outlive both parts.
    return [&, n] {
      rest_thread = std::this_thread::get_id();
      if (n == 0) throw std::runtime_error("zero");
      return Reply::ok(n + static_cast<int64_t>(c.args.get<std::string>("s").size()));
    };
  });
  auto state = test_state();
  auto app = std::make_shared<testing::FakeApp>();
  // For n=2 and s="abc" the rest answers 2+3=5. A negative n throws in the first part and 0 throws
  // in the rest, yet both give the same text, which hides the exception's message. A missing s is
  // noticed only in the rest and still gives the usual argument error. The null body means that
  // only the failure is checked.
  struct Case {
    const char* args;
    bool ok;
    const char* body;
  } cases[] = {
      {R"({"n":2,"s":"abc"})", true, "5"},
      {R"({"s":"abc"})", false, "invalid args `n` for command `two_parts`: command two_parts missing required key n"},
      {R"({"n":-1})", false, "Internal error in command two_parts"},
      {R"({"n":0})", false, "Internal error in command two_parts"},
      {R"({"n":1})", false, "invalid args `s` for command `two_parts`: command two_parts missing required key s"},
      {"[1]", false, nullptr},
  };
  for (const auto& c : cases) {
    rest_thread = {};
    auto r = call_command(table, "two_parts", c.args, state, app, std::chrono::seconds(10));
    EXPECT_EQ(r.ok, c.ok) << c.args;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.args;
    }
  }
  // The last case above fails before the rest is reached, so one more successful call is needed to
  // fill both thread ids.
  call_command(table, "two_parts", R"({"n":2,"s":""})", state, app, std::chrono::seconds(10));
  EXPECT_EQ(start_thread, std::this_thread::get_id());
  EXPECT_NE(rest_thread, std::this_thread::get_id());
  // A default id means no thread. Without this check the comparison above would also pass if the
  // rest had never run.
  EXPECT_NE(rest_thread, std::thread::id());
  // The whole call as one body runs both parts in a row.
  CommandContext ctx{"two_parts", Args("two_parts", Payload::json(R"({"n":1,"s":"x"})")), state, app, "main"};
  // Called directly, without call_command: 1 plus the one character of "x" gives 2.
  EXPECT_EQ((*table.find("two_parts"))(ctx).body(), "2");
}

// The text must arrive byte for byte; quoting it as a string or adding spaces while reformatting
// would change the body.
TEST(Registry, ReplyPassesPreSerialisedJsonThrough) {
  CommandTable table;
  table.add("raw", [](CommandContext&) { return Reply::ok_raw("[1,2,3]"); });
  auto r = call_command(table, "raw", "{}", test_state(), std::make_shared<testing::FakeApp>(), std::chrono::seconds(10));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "[1,2,3]");
}

}  // namespace
}  // namespace tessaran
