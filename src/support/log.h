// Leveled logger with module-path targets ("tessaran_desktop_lib::audio::capture").
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// Name of the environment variable with per-target filters, e.g.
// "info,tessaran_desktop_lib::audio=debug".
inline constexpr const char* kFilterVar = "TESSARAN_LOG";

struct Filter {
  std::optional<Level> overall;                       // an entry without a target
  std::vector<std::pair<std::string, Level>> targets;  // target prefix -> level
  static Filter parse(std::string_view spec);
  Level level_for(std::string_view target, Level fallback) const;
};

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Configures the process logger. `file` is the opened log file or nullptr;
// with a file the overall level is info and the filter's per-target entries still
// apply; without one records go to standard error filtered by the variable alone
// (errors only when it is unset).
void init(std::FILE* file, const std::optional<std::string>& filter_spec);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// One record in the file layout: "[time LEVEL target] message", further lines of
// the message indented by four spaces.
std::string format_record(std::string_view time, Level level, std::string_view target,
                          std::string_view message);

namespace testing {
// Records every record of every level while alive (in addition to normal output).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;
  // Records whose message contains `needle` (optionally of one target).
  std::vector<Record> find(std::string_view needle, std::string_view target = {}) const;
  bool contains(std::string_view needle, std::string_view target = {}) const {
    return !find(needle, target).empty();
  }
  void clear();
  void push(Record r);  // called by the logger

 private:
  struct Impl;
  Impl* impl_;
};
}  // namespace testing

}  // namespace tessaran::log

#define TLOG_AT(lvl, target, ...)                                                   \
  do {                                                                              \
    if (::tessaran::log::enabled(lvl, target))                                      \
      ::tessaran::log::write(lvl, target, ::fmt::format(__VA_ARGS__));              \
  } while (0)
#define TLOG_ERROR(target, ...) TLOG_AT(::tessaran::log::Level::Error, target, __VA_ARGS__)
#define TLOG_WARN(target, ...) TLOG_AT(::tessaran::log::Level::Warn, target, __VA_ARGS__)
#define TLOG_INFO(target, ...) TLOG_AT(::tessaran::log::Level::Info, target, __VA_ARGS__)
#define TLOG_DEBUG(target, ...) TLOG_AT(::tessaran::log::Level::Debug, target, __VA_ARGS__)
