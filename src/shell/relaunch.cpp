/*
 * Tries up to two replacements of the running process, one after the other, and logs each that
 * fails.
 */
#include "shell/relaunch.h"

#include "platform/process.h"
#include "shell/log_targets.h"
#include "support/log.h"

#include <string>
#include <vector>

namespace tessaran::shell {

void relaunch(const std::filesystem::path& start_exe) {
  TLOG_INFO(kShellTarget, "[shell] Restarting");
  const std::vector<std::string> args = process::own_arguments();
  if (!start_exe.empty()) {
    // A replacement that works does not come back, so reaching the next line already means
    // failure.
    const std::string why = process::replace_process(start_exe, args);
    TLOG_ERROR(kShellTarget, "[shell] Restart from {} failed: {}; restarting the running copy", start_exe.string(),
               why);
  }
  const std::string why = process::replace_process(std::nullopt, args);
  TLOG_ERROR(kShellTarget, "[shell] Restart failed: {}", why);
}

}  // namespace tessaran::shell
