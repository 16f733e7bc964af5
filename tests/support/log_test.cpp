/*
 * Checks which log records pass, by target and level, and how they are laid out. init takes an
 * optional file and an optional filter text and sets state shared by the whole process, so the
 * tests that pass either one end by putting back the default of neither. Results are read from a
 * temporary file, asked of enabled, or seen through a Capture.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tessaran::log {
namespace {

std::string read_all(std::FILE* f) {
  // The same stream was just written, so it must be flushed and rewound before it can be read.
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(LogFilter, MostSpecificTargetWins) {
  // Spaces around entries are dropped, and bogus=loud is ignored because loud is no level.
  Filter f = Filter::parse("warn, tessaran_desktop_lib=info ,tessaran_desktop_lib::audio=debug,bogus=loud");
  ASSERT_TRUE(f.overall);
  EXPECT_EQ(*f.overall, Level::Warn);
  struct Case { const char* target; Level want; } cases[] = {
      {"tessaran_desktop_lib", Level::Info},
      {"tessaran_desktop_lib::audio", Level::Debug},
      {"tessaran_desktop_lib::audio::capture", Level::Debug},
      {"tessaran_desktop_lib::auth", Level::Info},
      {"tessaran_desktop_libx", Level::Error},  // not a module boundary
      {"other", Level::Error},
  };
  // When no target matches, the fallback passed in is used, not the overall level: "other" gives
  // Error although overall is Warn.
  for (auto& c : cases) EXPECT_EQ(f.level_for(c.target, Level::Error), c.want) << c.target;
}

// With the log file in use the overall level is info whatever the variable says,
// while its per-target entries still apply.
TEST(Logger, FileInUseForcesInfoButHonoursTargets) {
  std::FILE* file = std::tmpfile();
  init(file, std::string("debug,tessaran_desktop_lib::audio=debug,tessaran_desktop_lib::auth=error"));
  TLOG_DEBUG("tessaran_desktop_lib", "plain debug");
  TLOG_INFO("tessaran_desktop_lib", "plain info");
  TLOG_DEBUG("tessaran_desktop_lib::audio::capture", "audio debug");
  TLOG_WARN("tessaran_desktop_lib::auth", "auth warn");
  TLOG_ERROR("tessaran_desktop_lib::auth", "auth error");
  std::string text = read_all(file);
  EXPECT_EQ(text.find("plain debug"), std::string::npos);
  EXPECT_NE(text.find("plain info"), std::string::npos);
  EXPECT_NE(text.find("audio debug"), std::string::npos);
  EXPECT_EQ(text.find("auth warn"), std::string::npos);
  EXPECT_NE(text.find("auth error"), std::string::npos);
  // Detaches the file before it is closed, so the logger isn't left with a closed stream.
  init(nullptr, std::nullopt);
  std::fclose(file);
}

TEST(Logger, WithoutFileOnlyErrorsPassByDefault) {
  init(nullptr, std::nullopt);
  EXPECT_TRUE(enabled(Level::Error, "tessaran_desktop_lib"));
  EXPECT_FALSE(enabled(Level::Warn, "tessaran_desktop_lib"));
  init(nullptr, std::string("tessaran_desktop_lib=debug"));
  EXPECT_TRUE(enabled(Level::Debug, "tessaran_desktop_lib::x"));
  EXPECT_FALSE(enabled(Level::Info, "other"));
  init(nullptr, std::nullopt);
}

TEST(Logger, RecordLayoutIndentsFurtherLines) {
  // Level names are padded to five letters, hence the two spaces after INFO.
  EXPECT_EQ(format_record("2026-01-02T03:04:05.006Z", Level::Info, "tessaran_desktop_lib", "one\ntwo\nthree"),
            "[2026-01-02T03:04:05.006Z INFO  tessaran_desktop_lib] one\n    two\n    three\n");
  EXPECT_EQ(format_record("T", Level::Error, "a::b", "x"), "[T ERROR a::b] x\n");
}

TEST(Logger, CaptureSeesEveryLevel) {
  // By default just errors pass, yet the capture must still get the debug record.
  init(nullptr, std::nullopt);
  testing::Capture cap;
  TLOG_DEBUG("tessaran_desktop_lib::x", "value {}", 42);
  ASSERT_TRUE(cap.contains("value 42", "tessaran_desktop_lib::x"));
  EXPECT_EQ(cap.records()[0].level, Level::Debug);
}

}  // namespace
}  // namespace tessaran::log
