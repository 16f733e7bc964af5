// Window, overlay-sync and capture-protection commands through the registry,
// against the fake shell.
#include "fakes/command_harness.h"
#include "support/log.h"

#include <gtest/gtest.h>

namespace tessaran {
namespace {

using testing::call_command;
using testing::FakeApp;

// The window, overlay and capture-protection families.
constexpr auto window_table = testing::table_of<register_overlay_commands, register_privacy_commands>;

// Log target given along with the message when the overlay tests search the captured log, so the
// same text under another target does not satisfy them.
constexpr const char* kOverlayTarget = "tessaran_desktop_lib::commands::overlay_commands";

// A new state from a default config and an empty cache, so no capture setting carries over from
// one test or round to the next. Only the capture-protection tests need it; the window and overlay
// tests pass nullptr as the state, so those commands must answer without one.
std::shared_ptr<AppState> new_state() { return AppState::create_with(BackendConfig{}, AudioCache{}); }

// The getter is read before any set to pin the default. The rounds then ask for true, true and
// false: the repeated true shows that setting an unchanged value is carried out in full, not
// short-circuited.
TEST(CaptureProtection, StartsOffThenFollowsEachSetOnBothWindows) {
  auto app = std::make_shared<FakeApp>();
  auto state = new_state();
  auto get = call_command(window_table(), "get_capture_protected", "{}", state, app);
  ASSERT_TRUE(get.ok);
  EXPECT_EQ(get.value(), false);

  // Opened before the loop and kept through all three rounds, because the log counts after the
  // loop are totals: two lines for true and one for false.
  log::testing::Capture logs;
  for (bool wanted : {true, true, false}) {
    SCOPED_TRACE(wanted);
    // Drops the events of the previous round, so the check below for exactly one event counts this
    // round alone. Without it the second round would find two.
    app->clear();
    auto set =
        call_command(window_table(), "set_capture_protected", nlohmann::json{{"protected", wanted}}.dump(), state, app);
    ASSERT_TRUE(set.ok) << set.body;
    EXPECT_EQ(set.value(), nullptr);
    // The reply of the setter is null, so the kept value has to be read back through the getter,
    // with the same state.
    EXPECT_EQ(call_command(window_table(), "get_capture_protected", "{}", state, app).value(), wanted);
    EXPECT_EQ(app->window("main")->content_protected, wanted);
    EXPECT_EQ(app->window("overlay")->content_protected, wanted);
    auto events = app->events_named("overlay-capture-protected");
    ASSERT_EQ(events.size(), 1u);  // also when the value does not change
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].payload, wanted);
  }
  EXPECT_EQ(logs.find("Capture protection toggled: true (all windows)", "tessaran_desktop_lib::privacy").size(), 2u);
  EXPECT_EQ(logs.find("Capture protection toggled: false (all windows)", "tessaran_desktop_lib::privacy").size(), 1u);
  // Each program keeps its own flag.
  EXPECT_EQ(call_command(window_table(), "get_capture_protected", "{}", new_state(), app).value(), false);
}

// Said once per program, for the first protection asked for, and only where a
// window cannot keep itself out of capture.
TEST(CaptureProtection, UnsupportedPlatformIsSaidOnce) {
  constexpr const char* kNotice = "Capture protection is not supported on this platform (X11); windows stay capturable";
  for (bool prevents : {false, true}) {
    SCOPED_TRACE(prevents);
    auto app = std::make_shared<FakeApp>();
    for (const char* label : {"main", "overlay"}) app->window(label)->prevents_capture = prevents;
    auto state = new_state();
    log::testing::Capture logs;
    // The leading false must not bring the notice. The first true does, and the two later ones
    // must stay silent, even the last, which comes after protection was switched off again. That
    // gives one line in total where capture cannot be prevented, and none where it can.
    for (bool wanted : {false, true, true, false, true})
      ASSERT_TRUE(call_command(window_table(), "set_capture_protected", nlohmann::json{{"protected", wanted}}.dump(),
                               state, app)
                      .ok);
    EXPECT_EQ(logs.find(kNotice, "tessaran_desktop_lib::privacy").size(), prevents ? 0u : 1u);
  }
}

TEST(CaptureProtection, BadArgumentChangesNothingAndMissingOverlayIsSkipped) {
  // Only the main window exists here; a FakeApp made without labels has both main and overlay.
  auto app = std::make_shared<FakeApp>(std::vector<std::string>{"main"});
  auto state = new_state();
  // The string "true" is not taken as a boolean. The error must name both the argument and the
  // command.
  auto bad = call_command(window_table(), "set_capture_protected", R"({"protected":"true"})", state, app);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.body.find("invalid args `protected` for command `set_capture_protected`"), std::string::npos) << bad.body;
  EXPECT_FALSE(call_command(window_table(), "set_capture_protected", "{}", state, app).ok);
  // Checked after both refused calls, the wrong type and the missing argument: arguments are
  // validated before any window is touched or any event goes out.
  EXPECT_TRUE(app->events().empty());
  EXPECT_FALSE(app->window("main")->content_protected);

  // A missing overlay is not an error. The main window is still protected and the event still goes
  // out once.
  ASSERT_TRUE(call_command(window_table(), "set_capture_protected", R"({"protected":true})", state, app).ok);
  EXPECT_TRUE(app->window("main")->content_protected);
  EXPECT_EQ(app->events_named("overlay-capture-protected").size(), 1u);
  ASSERT_TRUE(call_command(window_table(), "set_capture_protected", R"({"protected":false})", state, app).ok);
}

// The reply tells which way the command went: true when the window was brought up, false when it
// was minimised. Only a window that is visible and not minimised is minimised; visible but
// minimised counts as out of sight.
TEST(ToggleMainWindow, BringsUpAHiddenOrMinimisedWindowAndMinimisesAVisibleOne) {
  struct Case {
    bool visible, minimized, reply;
    std::vector<std::string> ops;
  };
  // All four combinations of the two flags. Three of them share the same restoring sequence,
  // whichever flag put the window out of sight.
  const Case cases[] = {
      {false, false, true, {"unminimize", "show", "set_focus"}},
      {true, true, true, {"unminimize", "show", "set_focus"}},
      {false, true, true, {"unminimize", "show", "set_focus"}},
      {true, false, false, {"minimize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "visible=" << c.visible << " minimized=" << c.minimized);
    auto app = std::make_shared<FakeApp>();
    auto main = app->window("main");
    main->visible = c.visible;
    main->minimized = c.minimized;
    auto r = call_command(window_table(), "toggle_main_window", "{}", nullptr, app);
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.value(), c.reply);
    // Compared as an ordered list, so the window must be unminimised, then shown, then focused,
    // with no step added or left out.
    EXPECT_EQ(main->ops, c.ops);
    EXPECT_TRUE(main->visible);  // never hidden by this command
  }
}

// The fake starts visible and remembers being minimised, so the first call answers false and the
// second true. A missing main window also answers false, so that reply alone does not prove that a
// window was minimised.
TEST(ToggleMainWindow, TwoCallsMinimiseThenRestoreAndNoWindowIsFalse) {
  auto app = std::make_shared<FakeApp>();
  EXPECT_EQ(call_command(window_table(), "toggle_main_window", "{}", nullptr, app).value(), false);
  EXPECT_EQ(call_command(window_table(), "toggle_main_window", "{}", nullptr, app).value(), true);
  auto none = std::make_shared<FakeApp>(std::vector<std::string>{"overlay"});
  EXPECT_EQ(call_command(window_table(), "toggle_main_window", "{}", nullptr, none).value(), false);
}

// Each row sets the starting visibility, runs one command and compares the exact window
// operations, so a needless call fails as surely as a missing one.
TEST(OverlayCommands, EachChangesTheOverlayAsItsTaskSays) {
  struct Case {
    const char* command;
    bool visible_before;
    std::vector<std::string> ops;
    bool visible_after;
  };
  // Both ensure_overlay_visible and toggle_overlay have a row for each starting visibility, since
  // they choose by it: the first does nothing when the overlay is already visible. For
  // focus_overlay_for_input the order matters too: the window accepts focus before focus is set.
  const Case cases[] = {
      {"show_overlay", false, {"show"}, true},
      {"hide_overlay", true, {}, true},  // the page hides itself
      {"ensure_overlay_visible", true, {}, true},
      {"ensure_overlay_visible", false, {"show"}, true},
      {"toggle_overlay", true, {"hide"}, false},
      {"toggle_overlay", false, {"show"}, true},
      {"focus_overlay_for_input", true, {"accept_focus:true", "set_focus"}, true},
      {"unfocus_overlay_input", true, {"accept_focus:false"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " visible=" << c.visible_before);
    auto app = std::make_shared<FakeApp>();
    auto overlay = app->window("overlay");
    // Set directly on the fake, which records no operation, so ops holds only what the command
    // did.
    overlay->visible = c.visible_before;
    auto r = call_command(window_table(), c.command, "{}", nullptr, app);
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.value(), nullptr);
    EXPECT_EQ(overlay->ops, c.ops);
    EXPECT_EQ(overlay->visible, c.visible_after);
    EXPECT_TRUE(app->window("main")->ops.empty());
  }
}

// The reply is the same null as on success, so a caller cannot tell from it that the overlay is
// absent.
TEST(OverlayCommands, WithoutAnOverlayEveryCommandAnswersNull) {
  for (const char* command : {"show_overlay", "hide_overlay", "ensure_overlay_visible", "toggle_overlay", "focus_overlay_for_input", "unfocus_overlay_input"}) {
    auto app = std::make_shared<FakeApp>(std::vector<std::string>{"main"});
    auto r = call_command(window_table(), command, "{}", nullptr, app);
    ASSERT_TRUE(r.ok) << command;
    EXPECT_EQ(r.value(), nullptr);
  }
}

TEST(ShowOverlay, WritesItsTraceLinesAndWarnsWhenTheOverlayIsMissing) {
  auto app = std::make_shared<FakeApp>(std::vector<std::string>{"main"});
  log::testing::Capture logs;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call_command(window_table(), "show_overlay", "{}", nullptr, app).ok);
  std::string err = ::testing::internal::GetCapturedStderr();
  // An exact comparison: any further output on stderr during the call, even a log line, would fail
  // it.
  EXPECT_EQ(err,
            "[overlay] show_overlay ENTRY\n[overlay] show_overlay closure START\n"
            "[overlay] show_overlay: overlay window NOT FOUND\n");
  // The warning goes to the log as well as to stderr, in different wording, so the two are checked
  // separately.
  auto warn = logs.find("[overlay] show_overlay: overlay window not found!", kOverlayTarget);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, log::Level::Warn);

  auto with = std::make_shared<FakeApp>();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call_command(window_table(), "show_overlay", "{}", nullptr, with).ok);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[overlay] show_overlay ENTRY\n[overlay] show_overlay closure START\n"
            "[overlay] show_overlay called (window found)\n");
  // The log capture covers both calls, but the warning from the first does not contain this text,
  // so the match comes from the call that found the window.
  EXPECT_TRUE(logs.contains("[overlay] show_overlay called", kOverlayTarget));
}

TEST(DebugOverlay, DescribesTheOverlayOrSaysItIsMissing) {
  auto app = std::make_shared<FakeApp>();
  auto overlay = app->window("overlay");
  overlay->title = "Tessaran Overlay";
  // The query and the fragment must come through unchanged in the description.
  overlay->page_url = "https://example.com/a?b#c";
  log::testing::Capture logs;
  auto r = call_command(window_table(), "debug_overlay", "{}", nullptr, app);
  ASSERT_TRUE(r.ok);
  std::string text = "visible=true, url=https://example.com/a?b#c, title=Tessaran Overlay";
  EXPECT_EQ(r.value(), text);
  EXPECT_TRUE(logs.contains("[overlay debug] " + text, kOverlayTarget));

  overlay->visible = false;
  overlay->page_url = "not a url";
  // The title was set above, so its empty value in the reply shows that a failed query gives an
  // empty field and not a failed command.
  overlay->fail_queries = true;
  EXPECT_EQ(call_command(window_table(), "debug_overlay", "{}", nullptr, app).value(), "visible=false, url=, title=");

  auto none = std::make_shared<FakeApp>(std::vector<std::string>{"main"});
  auto missing = call_command(window_table(), "debug_overlay", "{}", nullptr, none);
  ASSERT_TRUE(missing.ok);
  // Absence is reported as an ordinary successful string, not as an error.
  EXPECT_EQ(missing.value(), "overlay window not found");
}

TEST(SyncOverlayState, PassesTheStateOnAndSetsTheTooltip) {
  struct Case {
    const char* args;
    // The payload is compared whole. Optional fields that were left out must be present as null,
    // just like one passed as null.
    nlohmann::json payload;
    const char* tooltip;
  };
  // The second row holds the largest values accepted, 18446744073709551615 for elapsedMs (64 bits)
  // and 4294967295 for chunkCount (32 bits), which must arrive without rounding or wrapping. The
  // third is paused but not recording and gets the plain tooltip, so isPaused counts only while
  // isRecording is true.
  const Case cases[] = {
      {R"({"isRecording":true,"isPaused":false,"elapsedMs":1500,"chunkCount":3,"mode":"cloud",
           "sessionMode":"meeting","meetingTitle":"週次","translationLanguage":"en"})",
       {{"isRecording", true}, {"isPaused", false}, {"elapsedMs", 1500}, {"chunkCount", 3}, {"mode", "cloud"},
        {"sessionMode", "meeting"}, {"meetingTitle", "週次"}, {"translationLanguage", "en"}},
       "Tessaran — 録音中"},
      {R"({"isRecording":true,"isPaused":true,"elapsedMs":18446744073709551615,"chunkCount":4294967295,
           "mode":"ondevice","meetingTitle":null})",
       {{"isRecording", true}, {"isPaused", true}, {"elapsedMs", 18446744073709551615ull}, {"chunkCount", 4294967295u},
        {"mode", "ondevice"}, {"sessionMode", nullptr}, {"meetingTitle", nullptr}, {"translationLanguage", nullptr}},
       "Tessaran — 一時停止中"},
      {R"({"isRecording":false,"isPaused":true,"elapsedMs":0,"chunkCount":0,"mode":"ondevice"})",
       {{"isRecording", false}, {"isPaused", true}, {"elapsedMs", 0}, {"chunkCount", 0}, {"mode", "ondevice"},
        {"sessionMode", nullptr}, {"meetingTitle", nullptr}, {"translationLanguage", nullptr}},
       "Tessaran Desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto app = std::make_shared<FakeApp>();
    ::testing::internal::CaptureStderr();
    auto r = call_command(window_table(), "sync_overlay_state", c.args, nullptr, app);
    // Taken before the assertions, because a failing ASSERT leaves the test at once and would
    // otherwise leave stderr redirected.
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.value(), nullptr);
    auto events = app->events_named("overlay-sync-state");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].payload, c.payload);
    EXPECT_EQ(app->tooltips(), std::vector<std::string>{c.tooltip});
    EXPECT_EQ(err, std::string("[overlay] sync_overlay_state isRecording=") +
                       (c.payload["isRecording"].get<bool>() ? "true" : "false") + "\n");
  }
}

TEST(SyncOverlayState, BadArgumentsEmitNothingAndKeepTheTooltip) {
  // Each row pairs the arguments with the key the error must name. 1500.0 is refused like 1500.5,
  // since a number written with a fraction is not an integer even when whole. 4294967296 is one
  // above the largest chunkCount. An optional field may be left out, but sessionMode given as 5 is
  // still refused.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"isPaused":false,"elapsedMs":1,"chunkCount":1,"mode":"cloud"})", "isRecording"},
      {R"({"isRecording":true,"isPaused":false,"elapsedMs":1500.5,"chunkCount":1,"mode":"cloud"})", "elapsedMs"},
      {R"({"isRecording":true,"isPaused":false,"elapsedMs":1500.0,"chunkCount":1,"mode":"cloud"})", "elapsedMs"},
      {R"({"isRecording":true,"isPaused":false,"elapsedMs":-1,"chunkCount":1,"mode":"cloud"})", "elapsedMs"},
      {R"({"isRecording":true,"isPaused":false,"elapsedMs":1,"chunkCount":4294967296,"mode":"cloud"})", "chunkCount"},
      {R"({"isRecording":true,"isPaused":false,"elapsedMs":1,"chunkCount":1})", "mode"},
      {R"({"isRecording":true,"isPaused":false,"elapsedMs":1,"chunkCount":1,"mode":"cloud","sessionMode":5})", "sessionMode"},
      {R"({"isRecording":"yes","isPaused":false,"elapsedMs":1,"chunkCount":1,"mode":"cloud"})", "isRecording"},
  };
  for (auto& [args, key] : cases) {
    SCOPED_TRACE(args);
    auto app = std::make_shared<FakeApp>();
    auto r = call_command(window_table(), "sync_overlay_state", args, nullptr, app);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.body.find(std::string("invalid args `") + key + "` for command `sync_overlay_state`"), std::string::npos)
        << r.body;
    // Neither effect may happen for a refused call, so a bad field late in the arguments cannot
    // leave a half-done sync.
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(app->tooltips().empty());
  }
}

// The tooltip is optional: without a tray it is skipped, while the command succeeds and the event
// is still sent once.
TEST(SyncOverlayState, WithoutATrayTheEventStillGoesOut) {
  auto app = std::make_shared<FakeApp>();
  app->set_has_tray(false);
  auto r = call_command(window_table(), "sync_overlay_state", R"({"isRecording":true,"isPaused":false,"elapsedMs":1,"chunkCount":1,"mode":"cloud"})",
                        nullptr, app);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(app->events_named("overlay-sync-state").size(), 1u);
  EXPECT_TRUE(app->tooltips().empty());
}

}  // namespace
}  // namespace tessaran
