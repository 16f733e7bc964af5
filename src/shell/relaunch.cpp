#include "shell/relaunch.h"

#include "support/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tessaran::shell {
namespace {

constexpr const char* kTarget = "tessaran_desktop_lib::shell";

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

void relaunch(const std::filesystem::path& start_exe) {
  TLOG_INFO(kTarget, "[shell] Restarting");
  std::vector<std::string> args = own_arguments();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!start_exe.empty()) {
    ::execv(start_exe.c_str(), argv.data());
    TLOG_ERROR(kTarget, "[shell] Restart from {} failed: {}; restarting the running copy", start_exe.string(),
               std::strerror(errno));
  }
  ::execv("/proc/self/exe", argv.data());
  TLOG_ERROR(kTarget, "[shell] Restart failed: {}", std::strerror(errno));
}

}  // namespace tessaran::shell
