/*
 * Decides whether a loopback port is served by the current user, using the kernel's socket tables.
 * loopback_listeners turns the text of one table into port and uid pairs, and port_owned_by judges
 * the combined IPv4 and IPv6 list. Both work on plain arguments; only
 * loopback_port_owned_by_this_user touches /proc and the process's own uid.
 */
#include "platform/port_owner.h"

#include "platform/linux/port_owner.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tessaran::ports {
namespace {

constexpr std::string_view kListenState = "0A";

// A file that cannot be opened gives empty text, which loopback_listeners turns into an empty
// list.
std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The kernel prints addresses as 32-bit words in host order; on little-endian
// machines 127.0.0.1 reads "0100007F".
bool reachable_from_loopback(std::string_view addr, bool ipv6) {
  if (!ipv6) return addr == "0100007F" || addr == "00000000";
  return addr == "00000000000000000000000000000000" || addr == "0000000000000000FFFF00000100007F";
}

}  // namespace

std::vector<Listener> loopback_listeners(std::string_view table_text, bool ipv6) {
  std::vector<Listener> out;
  std::istringstream in{std::string(table_text)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid;
    // The uid is the eighth column, so the ones before it are read just to get there; a shorter
    // row is skipped.
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != kListenState) continue;
    auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (!reachable_from_loopback(std::string_view(local).substr(0, colon), ipv6)) continue;
    try {
      Listener l;
      // The port is hexadecimal and the uid decimal: "0100007F:1F90" means port 8080. A number
      // that does not parse throws, and the row is dropped.
      l.port = static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
      l.uid = static_cast<uint32_t>(std::stoul(uid));
      out.push_back(l);
    } catch (...) {
    }
  }
  return out;
}

// One listener of another user on the port is enough for false, even beside one of `uid`, since a
// connection might reach either. With no listener on the port the answer is false too.
bool port_owned_by(uint16_t port, uint32_t uid, const std::vector<Listener>& listeners) {
  bool seen = false;
  for (const auto& l : listeners) {
    if (l.port != port) continue;
    if (l.uid != uid) return false;
    seen = true;
  }
  return seen;
}

bool loopback_port_owned_by_this_user(uint16_t port) {
  auto all = loopback_listeners(read_file("/proc/net/tcp"), false);
  auto v6 = loopback_listeners(read_file("/proc/net/tcp6"), true);
  all.insert(all.end(), v6.begin(), v6.end());
  return port_owned_by(port, static_cast<uint32_t>(::geteuid()), all);
}

}  // namespace tessaran::ports
