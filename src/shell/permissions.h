// Which shell operations a page may call: granted per window and origin.
#pragma once

#include <string>
#include <string_view>

namespace tessaran::shell {

enum class Access { Allowed, NotAllowed, NotFound };

// `op` as the page names it ("window.setSize"), the calling window's label and the
// origin of its page.
Access check_operation(std::string_view op, std::string_view window, std::string_view origin);

// What a page asks the web view to capture (getUserMedia / getDisplayMedia).
struct CaptureRequest {
  bool microphone = false;
  bool camera = false;
  bool display = false;
};

// Only the main window's page of the embedded origin may capture, and only the
// microphone (voice input): camera and screen capture are refused to every page.
bool capture_allowed(const CaptureRequest& request, std::string_view window, std::string_view origin);

// "Command {op} not allowed by ACL", "Command {name} not found".
std::string not_allowed_text(std::string_view op);
std::string not_found_text(std::string_view name);

}  // namespace tessaran::shell
