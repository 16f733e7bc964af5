// The desktop shell: GTK main loop, the two web-view windows, the custom scheme
// serving the embedded interface, and the page bridge.
#pragma once

#include "shell/assets.h"
#include "shell/config.h"
#include "shell/operations.h"
#include "support/app_handle.h"
#include "support/command.h"
#include "support/outcome.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaran::shell {

struct ShellOptions {
  AppConfig config;
  const AssetTable* assets = nullptr;
  std::shared_ptr<AppState> state;
  // The command registry; false for an unknown command.
  std::function<bool(Invocation)> invoke;
  // Operations of subsystems outside the shell (the updater), beside the shell's
  // own; the permission table still decides who may call them.
  ShellOperations operations;
  // Runs once on the main thread after the windows exist, before they are shown;
  // an error ends start-up.
  std::function<std::optional<std::string>(AppHandle&)> setup;
  // A close request of a window; true keeps the window open.
  std::function<bool(AppHandle&, const std::string& label)> close_requested;
  // Runs once on the main thread after the windows are shown.
  std::function<void(const std::shared_ptr<AppHandle>&)> shown;
  std::function<void(RunEvent)> on_run_event;
  // Runs first when an exit is asked for through AppHandle::exit (a close or a
  // quit of the user's) or by SIGTERM or SIGINT, on the main thread; the exit goes
  // on once `proceed` is called there. A second signal meanwhile ends the program
  // at once; restarts do not wait for it.
  std::function<void(AppHandle&, std::function<void()> proceed)> before_exit;
  // The socket later launches of the program hand over on (single_instance):
  // each hand-over shows and focuses the main window. -1: none.
  intptr_t instance_listener = -1;
  // Web view storage (local storage, caches), shared by every window.
  std::filesystem::path data_dir;
};

// Builds the shell and runs its loop on the calling (main) thread. Returns the
// build error text, or, once the loop has ended, the code given to
// AppHandle::exit (0 when none was).
Outcome<int> run(ShellOptions options);

}  // namespace tessaran::shell
