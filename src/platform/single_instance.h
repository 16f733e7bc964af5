// One running copy of the program per desktop session. The first copy holds a
// lock file and listens on a socket beside it; a later launch finds the lock held,
// asks the running copy over the socket to show its main window, and ends.
#pragma once

#include "platform/owned_handle.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaran::single_instance {

struct Claim {
  bool first = true;                // this is the running copy
  platform::OwnedHandle lock;       // held for the life of the process
  platform::OwnedHandle listener;   // the running copy's socket (non-blocking), when it could be made
  std::filesystem::path socket;
};

// The lock and socket of `key` (the desktop session: display and data folder) in
// `folder`, made 0700. A folder that cannot be used makes this copy the first.
Claim claim(const std::filesystem::path& folder, const std::string& key);

// A later launch: asks the running copy to show its main window; true once it
// answered within `bound` (which covers the running copy's own start).
bool hand_over(const std::filesystem::path& socket, std::chrono::milliseconds bound);

// The running copy, when its socket is readable: takes one request; true when it
// was a hand-over (which it has answered).
bool take_request(intptr_t listener);

}  // namespace tessaran::single_instance
