// The one origin of the embedded interface, shared by both windows.
#pragma once

namespace tessaran::shell {

// Whether an address lies on kOrigin: the origin itself, or followed by a path,
// a query or a fragment. A missing address is on no origin.
bool on_origin(const char* uri);

}  // namespace tessaran::shell
