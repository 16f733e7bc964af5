/*
 * Carries a failed check as a Panic exception to the boundary that catches it, turns whatever was
 * caught there into a PanicInfo, and hands that to the one installed reporter, which sits in an
 * atomic pointer shared by the whole process.
 */
#include "support/panic.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace tessaran {
namespace {
void default_reporter(const PanicInfo& info) {
  std::fprintf(stderr, "panic: %s\n", info.message ? info.message->c_str() : "(no message)");
}
std::atomic<PanicReporter> g_reporter{&default_reporter};
}  // namespace

Panic::Panic(std::optional<std::string> message, std::source_location loc)
    : std::runtime_error(message.value_or("explicit panic")) {
  info_.location = PanicLocation{loc.file_name(), static_cast<unsigned>(loc.line()),
                                 static_cast<unsigned>(loc.column())};
  info_.message = std::move(message);
}

void panic(std::string message, std::source_location loc) { throw Panic(std::move(message), loc); }

PanicInfo panic_info_from_current_exception() {
  try {
    // Rethrows the exception being handled, so this works only inside a catch block; elsewhere it
    // ends the process.
    throw;
  } catch (const Panic& p) {
    return p.info();
  } catch (const std::exception& e) {
    return PanicInfo{std::nullopt, std::string(e.what())};
  } catch (...) {
    return PanicInfo{};
  }
}

void set_panic_reporter(PanicReporter reporter) { g_reporter.store(reporter ? reporter : &default_reporter); }

void report_panic(const PanicInfo& info) { g_reporter.load()(info); }

}  // namespace tessaran
