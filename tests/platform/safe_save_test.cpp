/*
 * Checks that a file is replaced as a whole or not at all. Data goes to a temporary file beside
 * the target, and the commit moves it into place; leaving the scope without a commit removes the
 * temporary unless it is to be kept. Most tests end by listing the folder, which shows both the
 * result and that no temporary was left behind.
 */
#include "fakes/home_fixture.h"
#include "platform/safe_save.h"

#include <sys/stat.h>

namespace tessaran {
namespace {

namespace fs = std::filesystem;
using SafeSaveTest = testing::TempHome;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(out.begin(), out.end());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Keeps the permission bits and drops the file type, which st_mode also holds.
  return st.st_mode & 0777;
}

TEST_F(SafeSaveTest, ReplacesTheTargetWholeWithTheModeAsked) {
  auto dir = mkdir("d");
  std::ofstream(dir / "a.json") << "old";
  ::umask(022);
  EXPECT_EQ(files::save_whole(dir / "a.json", "new text"), std::nullopt);
  EXPECT_EQ(read(dir / "a.json"), "new text");
  // The umask is fixed above because it can change the mode of new files: 0666 without 022 is
  // 0644.
  EXPECT_EQ(mode_of(dir / "a.json"), 0644u);
  EXPECT_EQ(files::save_whole(dir / "secret", "k", files::kPrivateFile), std::nullopt);
  EXPECT_EQ(mode_of(dir / "secret"), 0600u);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.json", "secret"}));

  // A link in the target's place is replaced, never written through.
  std::ofstream(dir / "elsewhere") << "untouched";
  fs::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_EQ(files::save_whole(dir / "link", "mine"), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read(dir / "link"), "mine");
  EXPECT_EQ(read(dir / "elsewhere"), "untouched");
}

TEST_F(SafeSaveTest, PiecesBecomeVisibleOnlyAtTheCommit) {
  auto dir = mkdir("d");
  std::ofstream(dir / "model.bin") << "previous";
  {
    auto save = files::SafeSave::begin(dir / "model.bin");
    ASSERT_TRUE(save) << save.error();
    // A rename cannot cross file systems, so the temporary has to sit in the target's folder.
    EXPECT_EQ(save->temporary().parent_path(), dir);
    EXPECT_EQ(save->temporary().extension(), ".tmp");
    EXPECT_EQ(save->write("part one, "), std::nullopt);
    EXPECT_EQ(save->write("part two"), std::nullopt);
    // Both pieces are written by now, yet a reader of the target still sees the old content.
    EXPECT_EQ(read(dir / "model.bin"), "previous");
    EXPECT_EQ(save->commit(), std::nullopt);
  }
  EXPECT_EQ(read(dir / "model.bin"), "part one, part two");
  {
    auto abandoned = files::SafeSave::begin(dir / "model.bin");
    ASSERT_TRUE(abandoned);
    // The scope ends without a commit, so the destructor discards this text and its temporary.
    EXPECT_EQ(abandoned->write("never seen"), std::nullopt);
  }
  EXPECT_EQ(read(dir / "model.bin"), "part one, part two");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"model.bin"});
}

// A download's part: a fixed name that replaces an earlier attempt's (a link
// there is removed, not written through) and that may be kept when it breaks off.
TEST_F(SafeSaveTest, AFixedTemporaryReplacesTheLastAttemptsPart) {
  auto dir = mkdir("d");
  std::ofstream(dir / "elsewhere") << "untouched";
  fs::create_symlink(dir / "elsewhere", dir / "m.downloading");
  {
    auto save = files::SafeSave::begin_at(dir / "m", dir / "m.downloading");
    ASSERT_TRUE(save) << save.error();
    EXPECT_EQ(save->write("broken"), std::nullopt);
    // After this the commit reports an error and the part stays on disk under its fixed name,
    // without becoming the target.
    save->keep_temporary();
    EXPECT_TRUE(save->commit());
  }
  EXPECT_EQ(read(dir / "m.downloading"), "broken");
  EXPECT_EQ(read(dir / "elsewhere"), "untouched");
  {
    auto save = files::SafeSave::begin_at(dir / "m", dir / "m.downloading");
    ASSERT_TRUE(save) << save.error();
    EXPECT_EQ(save->write("whole"), std::nullopt);
    // An explicit sync may come before the commit, which still succeeds.
    EXPECT_EQ(save->sync(), std::nullopt);
    EXPECT_EQ(save->commit(), std::nullopt);
  }
  EXPECT_EQ(read(dir / "m"), "whole");
  // The part's name is gone because the commit renamed it to "m".
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"elsewhere", "m"}));
}

TEST_F(SafeSaveTest, FailuresLeaveTheTargetAndNoTemporary) {
  auto dir = mkdir("d");
  auto missing = files::save_whole(dir / "no-such-folder" / "f", "x");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "No such file or directory");
  // A folder in the target's place: the rename fails, the temporary goes.
  fs::create_directories(dir / "taken" / "inner");
  auto taken = files::save_whole(dir / "taken", "x");
  ASSERT_TRUE(taken);
  // A file cannot be renamed over a folder, so the failure comes at the last step, after the
  // temporary was written.
  EXPECT_EQ(*taken, "Is a directory");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"taken"});
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
}

}  // namespace
}  // namespace tessaran
