// Capture protection of both windows.
#include "commands/registry.h"
#include "support/app_handle.h"
#include "support/log.h"

#include <atomic>

namespace tessaran {
namespace {

constexpr const char* kTarget = "tessaran_desktop_lib::privacy";
std::atomic<bool> capture_protected{false};

// Main-thread task of set_capture_protected.
void apply_capture_protection(AppHandle& app, bool wanted) {
  for (const char* label : {"main", "overlay"})
    if (auto w = app.get_window(label)) w->set_content_protected(wanted);
  capture_protected = wanted;
  app.emit("overlay-capture-protected", wanted);
  TLOG_INFO(kTarget, "Capture protection toggled: {} (all windows)", wanted);
}

}  // namespace

void register_privacy_commands(CommandTable& t) {
  t.add("get_capture_protected", [](CommandContext&) { return Reply::ok(capture_protected.load()); });
  t.add("set_capture_protected", [](CommandContext& c) {
    bool wanted = c.args.get<bool>("protected");
    auto app = c.app;
    app->run_on_main([app, wanted] { apply_capture_protection(*app, wanted); });
    return Reply::ok();
  });
}

}  // namespace tessaran
