// Process start-up: the marker, then run().
#pragma once

#include "support/outcome.h"

#include <functional>
#include <memory>
#include <string>

namespace tessaran {

struct AppState;
class CommandTable;

// The shell seam: builds the shell with the state and the command table and runs
// its loop. Returns the build error text, or, once the loop has ended, the code
// the shell was asked to end with.
using ShellRunner = std::function<Outcome<int>(std::shared_ptr<AppState>, const CommandTable&)>;

// Writes "startup_marker.txt", then calls run(); returns the exit status.
int write_startup_marker(const ShellRunner& shell);

// "exe loaded at: ..." with the current wall-clock time as 100-ns intervals since 1601.
std::string startup_marker_text();

// Logger, crash hook, state, commands, then the shell: returns 1 when the shell
// could not be built, else its exit code; without a shell 0 after start-up.
int run(const ShellRunner& shell);

// Runs `fn` on a new thread with an 8 MiB stack and waits for it; a panic inside
// is reported and ends the process with exit code 101.
void run_on_context_thread(const std::function<void()>& fn);

// The desktop shell with the built-in configuration, the embedded interface, the
// command table and the set-up hook: the runner the program uses.
Outcome<int> run_desktop_shell(std::shared_ptr<AppState> state, const CommandTable& commands);

}  // namespace tessaran
