#include "assistant/screen_capture.h"
#include "commands/registry.h"

#include <fmt/format.h>

#include <exception>

namespace tessaran {

namespace {

// The body already runs on the blocking pool, which is where the capture belongs.
Reply capture_screen(CommandContext&) {
  std::variant<assistant::ScreenCapture, std::string> result;
  try {
    result = assistant::capture_primary_screen();
  } catch (const std::exception& e) {
    return Reply::err(fmt::format("Capture task failed: {}", e.what()));
  }
  if (auto* e = std::get_if<std::string>(&result)) return Reply::err(*e);
  return Reply::ok_raw(std::get<0>(result).to_json().dump());
}

}  // namespace

void register_screen_commands(CommandTable& t) { t.add("capture_screen", capture_screen); }

}  // namespace tessaran
