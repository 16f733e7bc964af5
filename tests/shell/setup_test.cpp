#include "shell/setup.h"

#include "fakes/fake_app.h"
#include "support/log.h"

#include <gtest/gtest.h>

namespace tessaran::shell {
namespace {

using testing::FakeApp;

constexpr const char* kLib = "tessaran_desktop_lib";
constexpr const char* kPrivacy = "tessaran_desktop_lib::privacy";

TEST(SetupApp, StylesTheOverlaySetsItsFlagOnceAndKeepsItOnTop) {
  auto app = std::make_shared<FakeApp>();
  log::testing::Capture logs;
  EXPECT_FALSE(setup_app(*app));

  auto overlay = app->window("overlay");
  EXPECT_EQ(overlay->scripts, std::vector<std::string>{"window.__APP_OVERLAY__ = true;"});
  EXPECT_TRUE(overlay->overlay_styled);
  EXPECT_TRUE(overlay->on_top);
  EXPECT_TRUE(app->window("main")->ops.empty());  // nothing applied to main
  EXPECT_TRUE(logs.contains("Content protection not enabled by default on this platform (user can enable in Settings)", kPrivacy));
  EXPECT_TRUE(logs.contains("[overlay] Found overlay window at startup", kLib));
  EXPECT_TRUE(logs.contains("[overlay] Configured as TOPMOST + TOOLWINDOW + LAYERED + NOACTIVATE", kLib));
  EXPECT_TRUE(logs.contains("[overlay] Windows: TOPMOST keep-alive thread started", kLib));
  EXPECT_EQ(app->timer_periods(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(800)});

  // The keep-on-top pass re-asserts keep-above and never shows a hidden overlay.
  overlay->visible = false;
  overlay->ops.clear();
  EXPECT_EQ(app->tick_timers(), 1u);
  EXPECT_EQ(overlay->ops, std::vector<std::string>{"always_on_top:true"});
  EXPECT_FALSE(overlay->visible);
  EXPECT_EQ(overlay->scripts.size(), 1u);  // the flag is not set again

  // Once the overlay is gone the pass ends with its line.
  app->remove_window("overlay");
  EXPECT_EQ(app->tick_timers(), 0u);
  EXPECT_TRUE(logs.contains("[overlay] Windows: TOPMOST thread exiting - window destroyed", kLib));
}

TEST(SetupApp, MissingWindowsAreWarnedAndSkipped) {
  {
    auto app = std::make_shared<FakeApp>(std::vector<std::string>{"main"});
    log::testing::Capture logs;
    EXPECT_FALSE(setup_app(*app));
    EXPECT_TRUE(logs.contains("[overlay] Overlay window NOT found at startup!", kLib));
    // Shortcuts, tray and menu are still set up.
    EXPECT_EQ(app->hotkeys.size(), 6u);
    EXPECT_FALSE(app->tray_menu.empty());
    EXPECT_EQ(app->app_menu.size(), 6u);
    EXPECT_TRUE(app->timer_periods().empty());
  }
  {
    auto app = std::make_shared<FakeApp>(std::vector<std::string>{"overlay"});
    log::testing::Capture logs;
    EXPECT_FALSE(setup_app(*app));
    auto warn = logs.find("Main window not found — capture exclusion not applied", kPrivacy);
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, log::Level::Warn);
    EXPECT_TRUE(app->window("overlay")->overlay_styled);
  }
}

TEST(CloseRequest, MainAndOverlayHideInsteadOfClosing) {
  struct Case {
    const char* label;
    bool prevented;
    bool emits_hidden;
  };
  for (const Case c : {Case{"main", true, false}, Case{"overlay", true, true}, Case{"other", false, false}}) {
    SCOPED_TRACE(c.label);
    auto app = std::make_shared<FakeApp>(std::vector<std::string>{"main", "overlay", "other"});
    EXPECT_EQ(on_close_requested(*app, c.label), c.prevented);
    EXPECT_EQ(app->window(c.label)->visible, !c.prevented);
    auto events = app->events_named("overlay-set-mode");
    ASSERT_EQ(events.size(), c.emits_hidden ? 1u : 0u);
    if (c.emits_hidden) {
      EXPECT_EQ(events[0].target, "");
      EXPECT_EQ(events[0].payload, "hidden");
    }
    EXPECT_EQ(app->events().size(), events.size());
  }
}

TEST(CloseRequest, FailedHideStillPreventsTheClose) {
  auto app = std::make_shared<FakeApp>();
  app->window("overlay")->fail_ops = true;
  EXPECT_TRUE(on_close_requested(*app, "overlay"));
  EXPECT_EQ(app->events_named("overlay-set-mode").size(), 1u);
}

}  // namespace
}  // namespace tessaran::shell
