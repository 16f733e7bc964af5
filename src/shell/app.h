// The desktop shell: GTK main loop, the two web-view windows, the custom scheme
// serving the embedded interface, and the page bridge.
#pragma once

#include "commands/registry.h"
#include "lib.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "support/app_handle.h"
#include "support/command.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
// Runs on the main thread.
using ShellOperation = std::function<void(ShellCall)>;

// Adds an operation the page may call through shell(op, args), for subsystems
// outside the shell (the updater); call before run(). The permission table still
// decides who may call it.
void register_operation(std::string op, ShellOperation body);

struct ShellOptions {
  AppConfig config;
  const AssetTable* assets = nullptr;
  std::shared_ptr<AppState> state;
  // The command registry; false for an unknown command.
  std::function<bool(Invocation)> invoke;
  // Runs once on the main thread after the windows exist, before they are shown;
  // an error ends start-up.
  std::function<std::optional<std::string>(AppHandle&)> setup;
  // A close request of a window; true keeps the window open.
  std::function<bool(AppHandle&, const std::string& label)> close_requested;
  std::function<void(RunEvent)> on_run_event;
  // Web view storage (local storage, caches), shared by every window.
  std::filesystem::path data_dir;
};

// Builds the shell and runs its loop on the calling (main) thread. Returns the
// build error text, or nothing once the loop has ended.
std::optional<std::string> run(ShellOptions options);

// The code given to AppHandle::exit, 0 when none was.
int exit_code();

}  // namespace tessaran::shell
