// Unrecoverable failures ("panics"): a failed internal check or an error the code
// declares impossible. They travel as a Panic exception to the nearest boundary
// (task, thread body, main-loop callback, command body), which reports them
// through the installed crash reporter.
#pragma once

#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace tessaran {

struct PanicLocation {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

struct PanicInfo {
  std::optional<PanicLocation> location;
  std::optional<std::string> message;
};

class Panic : public std::runtime_error {
 public:
  Panic(std::optional<std::string> message, std::source_location loc);
  const PanicInfo& info() const { return info_; }

 private:
  PanicInfo info_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location loc = std::source_location::current());

// What a boundary caught, as panic information.
PanicInfo panic_info_from_current_exception();

// The process-wide reporter; the default writes a short line to stderr.
using PanicReporter = void (*)(const PanicInfo&);
void set_panic_reporter(PanicReporter reporter);
void report_panic(const PanicInfo& info);

// Runs fn; a panic or other exception escaping it is reported and swallowed.
// Returns false when fn did not complete.
template <class F>
bool run_guarded(F&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    report_panic(panic_info_from_current_exception());
    return false;
  }
}

}  // namespace tessaran

#define TESSARAN_PANIC(msg) ::tessaran::panic(msg)
