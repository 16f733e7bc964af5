// One running copy of the program per desktop session. The first copy holds a
// lock file and listens on a socket beside it; a later launch finds the lock held,
// asks the running copy over the socket to show its main window, and ends. A
// launch while the running copy ends waits for it to end and runs in its place.
#pragma once

#include "platform/owned_handle.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::single_instance {

struct Claim {
  bool first = true;                // this is the running copy
  platform::OwnedHandle lock;       // held for the life of the process
  platform::OwnedHandle listener;   // the running copy's socket (non-blocking), when it could be made
  std::filesystem::path socket;
  // The running copy without a listener: why (later launches cannot hand over).
  std::string listen_failure;
};

// The lock and socket of `key` (the desktop session: display and data folder) in
// `folder`, made 0700. A folder that cannot be used makes this copy the first.
// The socket's path may be of any length.
Claim claim(const std::filesystem::path& folder, const std::string& key);

enum class Answer {
  Shown,   // the running copy shows its main window
  Ending,  // it is ending (it said so, or hung up without an answer)
  None,    // no answer within the bound
};

// A later launch: asks the running copy to show its main window, within `bound`
// (which covers the running copy's own start).
Answer hand_over(const std::filesystem::path& socket, std::chrono::milliseconds bound);

struct Launch {
  Claim claim;                   // claim.first: this launch is the running copy
  std::optional<Answer> answer;  // where another copy held the lock: its last answer
};

// A launch in the desktop session `key`: the running copy's claim, or where one
// runs, its answer to hand_over (within `answer_bound`). While it answers that it
// is ending, this launch waits for its lock, at most `end_bound`, and claims it
// once it is free.
Launch launch(const std::filesystem::path& folder, const std::string& key, std::chrono::milliseconds answer_bound,
              std::chrono::milliseconds end_bound);

// The running copy, when its socket is readable: takes one request and answers it
// as shown, or as ending while `ending`; true when it was a hand-over.
bool take_request(intptr_t listener, bool ending);

// The X display that DISPLAY names, as libxcb reads it: "unix:N" for a local
// connection (no host, the host "unix" or the protocol "unix"), else
// "tcp:<host>:N"; the screen number does not count (":0" = ":0.0" = "unix:0",
// while "localhost:0" is a TCP display, which may be a forwarded one). A text X
// cannot read is kept as it is.
std::string display_identity(std::string_view display);

}  // namespace tessaran::single_instance
