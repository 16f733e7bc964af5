// A main for the benchmarks of this folder: runs them as usual, then prints the
// ratio of each subject's wall time to its reference's, measured in the same run.
#pragma once

#include <string>

namespace tessaran::bench {

// Registers a ratio line: subject / reference; `goal` > 0 adds "goal at most".
// Names are the benchmarks' function names.
bool compare(std::string subject, std::string reference, double goal = 0);

}  // namespace tessaran::bench
