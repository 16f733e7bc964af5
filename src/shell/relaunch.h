// A restart: the process replaced by a new run of the program with its arguments.
#pragma once

#include <filesystem>

namespace tessaran::shell {

// Runs `start_exe` (where the program was started from: an installed update has
// replaced the files there), else the running copy, with this process's own
// arguments. Returns only when neither could be run.
void relaunch(const std::filesystem::path& start_exe);

}  // namespace tessaran::shell
