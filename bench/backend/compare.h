// A main for the benchmarks of this folder: runs them as usual, then prints the
// ratio of each subject's wall time to its reference's, measured in the same run.
#pragma once

#include <functional>
#include <string>

namespace tessaran::bench {

// Registers a ratio line: subject / reference; `goal` > 0 adds "goal at most".
// Names are the benchmarks' function names.
bool compare(std::string subject, std::string reference, double goal = 0);

// Medians of turns of a reference and a subject in one process, taken in
// alternation (the subject first in every other round); seconds per call.
struct Alternated {
  double reference = 0, subject = 0;
  double ratio() const { return subject / reference; }
};
Alternated alternate(int rounds, int calls, const std::function<void()>& reference,
                     const std::function<void()>& subject);

}  // namespace tessaran::bench
