// Who listens on a loopback port, from the kernel's socket tables
// (/proc/net/tcp, /proc/net/tcp6).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaran::ports {

struct Listener {
  uint16_t port = 0;
  uint32_t uid = 0;
};

// Listening sockets of one table that a connection to 127.0.0.1 can reach:
// bound to 127.0.0.1 or to the wildcard address (IPv4, or IPv6 "::" and
// "::ffff:127.0.0.1").
std::vector<Listener> loopback_listeners(std::string_view table_text, bool ipv6);

// True when at least one such listener holds the port and all of them belong to `uid`.
bool port_owned_by(uint16_t port, uint32_t uid, const std::vector<Listener>& listeners);

}  // namespace tessaran::ports
