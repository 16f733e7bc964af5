// Why a write went wrong, as the file system says it: the kinds a recording tells
// the user apart.
#include "platform/write_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace tessaran::files {
namespace {

namespace fs = std::filesystem;

TEST(WriteFile, TheFirstRefusedWriteIsKeptWithItsKind) {
  const std::string bytes(4096, 'x');
  // A full device.
  auto full = WriteFile::create("/dev/full");
  ASSERT_TRUE(full) << full.error();
  EXPECT_FALSE(full->first_failure());
  EXPECT_TRUE(full->append(bytes.data(), bytes.size()));
  ASSERT_TRUE(full->first_failure());
  EXPECT_EQ(full->first_failure()->kind, WriteError::Kind::NoSpace);
  EXPECT_EQ(full->first_failure()->text, "No space left on device");

  // The process's file size limit: a write in part, then the refusal; the file is
  // cut back to what it held before.
  const fs::path p = fs::temp_directory_path() / ("tessaran-write-file-" + std::to_string(::getpid()));
  auto f = WriteFile::create(p);
  ASSERT_TRUE(f) << f.error();
  ASSERT_FALSE(f->append(bytes.data(), bytes.size()));
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto* handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 6000;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const bool refused = f->append(bytes.data(), bytes.size()).has_value();
  const bool refused_at = !f->write_at(8000, "y", 1);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(refused_at);
  ASSERT_TRUE(f->first_failure());
  EXPECT_EQ(f->first_failure()->kind, WriteError::Kind::TooLarge);
  EXPECT_EQ(fs::file_size(p), 6000u);
  EXPECT_TRUE(f->truncate(bytes.size()));
  EXPECT_EQ(fs::file_size(p), bytes.size());
  fs::remove(p);
}

}  // namespace
}  // namespace tessaran::files
