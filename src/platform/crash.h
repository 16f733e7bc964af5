// The process-wide crash reporter: panics escaping a boundary, std::terminate and
// fatal signals all produce one "[PANIC] " report on standard error, in the log
// file, in the Desktop crash file, and in the fatal-error box.
#pragma once

#include "support/panic.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaran::crash {

// Installs the reporter; `log_path` is kept for the life of the process.
void install(const std::filesystem::path& log_path);

// "panicked at file:line:column" and, with a message, ":\n" + message.
std::string description(const PanicInfo& info);
// The whole report text, with the given backtrace text ("<disabled>" and so on).
std::string build_report(const PanicInfo& info, std::string_view backtrace);
// "<disabled>" unless the backtrace variables ask for a capture.
std::string capture_backtrace();

// The hook itself: report, files, box. Returns; the caller goes on unwinding.
void crash_report_hook(const PanicInfo& info);

// Appends `text` + "\n" to a file (created mode 0600 when missing); failures ignored.
void append_line(const std::filesystem::path& file, std::string_view text);

}  // namespace tessaran::crash
