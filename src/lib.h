// Process start-up: the marker, then run().
#pragma once

#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>

namespace tessaran {

enum class RunEvent { Ready, ExitRequested, Exit, Other };

// Writes "startup_marker.txt", then calls run(); returns the exit status.
int write_startup_marker();

// "exe loaded at: ..." with the current wall-clock time as 100-ns intervals since 1601.
std::string startup_marker_text();

// Logger, crash hook, state, commands, shell; returns only when the shell could
// not be built (status 1) or, without a shell, after start-up (status 0).
int run();

namespace assistant {
class Sidecar;
}
// Acts on Exit and ExitRequested: stops the language-model server.
void on_run_event(assistant::Sidecar& sidecar, RunEvent event);


// Runs `fn` on a new thread with an 8 MiB stack and waits for it; a panic inside
// is reported and ends the process with exit code 101.
void run_on_context_thread(const std::function<void()>& fn);

// The shell seam: builds the shell and runs its loop. Returns the build error
// text, or nullopt once the loop has ended. Unset: no shell (start-up ends).
struct AppState;
using ShellRunner = std::function<std::optional<std::string>(std::shared_ptr<AppState>)>;
void set_shell_runner(ShellRunner runner);

// The desktop shell with the built-in configuration, the embedded interface, the
// command registry and the set-up hook: the runner the program uses.
std::optional<std::string> run_desktop_shell(std::shared_ptr<AppState> state);

// The exit code the shell was asked to end with (0 when none).
int shell_exit_code();

}  // namespace tessaran
