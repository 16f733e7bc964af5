// The one origin of the embedded interface, shared by both windows.
#pragma once

#include "shell/config.h"

namespace tessaran::shell {

// Whether an address lies on kOrigin (in a development build, or on the web dev
// server's origin): the origin itself, or followed by a path, a query or a
// fragment. A missing address is on no origin.
bool on_origin(const char* uri, bool development = kDevelopmentBuild);

}  // namespace tessaran::shell
