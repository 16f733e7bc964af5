// Whose server listens on a loopback port, so that a server this program did
// not start is trusted only when it belongs to the same user.
#pragma once

#include <cstdint>

namespace tessaran::ports {

// True when something a connection to 127.0.0.1:`port` reaches listens there and
// every such listener belongs to the user running this program.
bool loopback_port_owned_by_this_user(uint16_t port);

}  // namespace tessaran::ports
