// Capture protection of both windows.
#include "privacy.h"

#include "commands/registry.h"
#include "state.h"
#include "support/app_handle.h"
#include "support/log.h"

#include <utility>

namespace tessaran {
namespace {

constexpr const char* kPrivacyTarget = "tessaran_desktop_lib::privacy";

}  // namespace

void CaptureProtection::apply(AppHandle& app, bool wanted) {
  for (const char* label : {"main", "overlay"}) {
    auto w = app.get_window(label);
    if (!w) continue;
    w->set_content_protected(wanted);
    // The exchange is reached only when the first two conditions hold, so the flag is set by the
    // first window that lacks support; the second window and later calls stay silent.
    if (wanted && !w->can_prevent_capture() && !std::exchange(unsupported_said_, true))
      TLOG_WARN(kPrivacyTarget, "Capture protection is not supported on this platform (X11); windows stay capturable");
  }
  enabled_ = wanted;
  app.emit("overlay-capture-protected", wanted);
  TLOG_INFO(kPrivacyTarget, "Capture protection toggled: {} (all windows)", wanted);
}

void register_privacy_commands(CommandTable& t) {
  t.add("get_capture_protected", [](CommandContext& c) { return Reply::ok(c.state->capture_protection->enabled()); });
  t.add("set_capture_protected", [](CommandContext& c) {
    bool wanted = c.args.get<bool>("protected");
    auto app = c.app;
    // The change is queued for the main thread and the reply goes out without waiting for it, so a
    // read straight afterwards may still give the old value.
    app->run_on_main([app, protection = c.state->capture_protection, wanted] { protection->apply(*app, wanted); });
    return Reply::ok();
  });
}

}  // namespace tessaran
