// The audio seams' results: the program's one result type.
#pragma once

#include "support/outcome.h"

namespace tessaran::audio {
using tessaran::Outcome;
}  // namespace tessaran::audio
