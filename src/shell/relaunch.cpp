#include "shell/relaunch.h"

#include "platform/process.h"
#include "support/log.h"

#include <string>
#include <vector>

namespace tessaran::shell {
namespace {

constexpr const char* kRelaunchTarget = "tessaran_desktop_lib::shell";

}  // namespace

void relaunch(const std::filesystem::path& start_exe) {
  TLOG_INFO(kRelaunchTarget, "[shell] Restarting");
  const std::vector<std::string> args = process::own_arguments();
  if (!start_exe.empty()) {
    const std::string why = process::replace_process(start_exe, args);
    TLOG_ERROR(kRelaunchTarget, "[shell] Restart from {} failed: {}; restarting the running copy", start_exe.string(),
               why);
  }
  const std::string why = process::replace_process(std::nullopt, args);
  TLOG_ERROR(kRelaunchTarget, "[shell] Restart failed: {}", why);
}

}  // namespace tessaran::shell
