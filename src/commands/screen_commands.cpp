#include "assistant/screen_capture.h"
#include "commands/registry.h"

#include <fmt/format.h>

#include <exception>

namespace tessaran {

namespace {

// The body already runs on the blocking pool, which is where the capture belongs.
Reply capture_screen(CommandContext&) {
  std::optional<Outcome<assistant::ScreenCapture>> result;
  try {
    result = assistant::capture_primary_screen();
  } catch (const std::exception& e) {
    return Reply::err(fmt::format("Capture task failed: {}", e.what()));
  }
  if (!*result) return Reply::err(result->error());
  return Reply::ok_raw(result->value().to_json().dump());
}

}  // namespace

void register_screen_commands(CommandTable& t) { t.add("capture_screen", capture_screen); }

}  // namespace tessaran
