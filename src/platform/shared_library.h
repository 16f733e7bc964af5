// Shared libraries opened at run time by path or bare name, and their symbols.
#pragma once

#include "support/outcome.h"

#include <string>

namespace tessaran::shared_library {

// The system's handle of an open library.
using Handle = void*;

// Opens with every symbol bound now and kept local to the library; the system's
// description of a failure.
Outcome<Handle> open(const std::string& path_or_name);
// The address of `name` in the library, or the system's description of its absence.
Outcome<void*> symbol(Handle library, const char* name);
void close(Handle library);

}  // namespace tessaran::shared_library
