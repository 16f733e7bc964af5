// The shell operations a page calls through shell(op, args), as a table. The
// bridge asks the permission table before it runs one.
#pragma once

#include "support/app_handle.h"
#include "support/command.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tessaran::shell {

// One call of a shell operation from a page.
struct ShellCall {
  std::string op;
  std::string window;  // calling window's label
  nlohmann::json args;
  std::shared_ptr<AppHandle> app;
  std::function<void(Reply)> respond;  // called exactly once, from any thread
};
// The answer of window.setContentProtected where windows cannot be kept out of capture.
inline constexpr const char* kCaptureUnsupportedText = "This system cannot keep a window out of screen capture";

// Runs on the main thread.
using ShellOperation = std::function<void(ShellCall)>;

class ShellOperations {
 public:
  // A second body for the same op replaces the first.
  void add(std::string op, ShellOperation body);
  // Main thread: runs the op's body, or answers that there is none.
  void run(ShellCall call) const;

 private:
  std::map<std::string, ShellOperation, std::less<>> bodies_;
};

// The shell's own: the calling window's (window.*), the opener, the
// application's version, name and identifier, event.emitTo, and
// process.relaunch, which `relaunch` carries out (its promise never settles: the
// process is replaced).
void add_builtin_operations(ShellOperations& ops, std::string version, std::function<void()> relaunch);

}  // namespace tessaran::shell
