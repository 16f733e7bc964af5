/*
 * Tests how model files are found in two folders, how their state is reported as JSON, and when a
 * download reports progress. The fixture gives each test its own temporary folders, and put()
 * fills them with files of a chosen size. status() then runs the real lookups and passes their
 * results to model_status, so those tests cover lookup and report together. The path and progress
 * tests need no files and call the functions directly.
 */
#include "assistant/model_files.h"
#include "platform/app_folders.h"
#include "fakes/temp_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace tessaran::assistant;
namespace fs = std::filesystem;

namespace {

class ModelFiles : public ::testing::Test {
 protected:
  tessaran::testing::TempFolders home_{"models"};
  // Both paths are built from home_, so they must stay declared after it: members are initialised
  // in declaration order.
  fs::path first_ = home_.model_dir(), second_ = home_.second_model_dir();

  static void put(const fs::path& p, size_t bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the full size is on disk
    // before any lookup.
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'g');
  }
  nlohmann::ordered_json status() {
    auto dir = gemma_model_dir().value();
    auto model = find_gguf_model();
    std::optional<fs::path> m;
    // A failed lookup is passed on as an empty optional, not as an error, so a status can be built
    // without a model.
    if (model) m = model.value();
    return model_status(dir, m, find_mmproj_file());
  }

};

}  // namespace

TEST_F(ModelFiles, CandidatesAndLookupOrder) {
  EXPECT_EQ(tessaran::app_folders::language_model_folders(), (std::vector<fs::path>{first_, second_}));
  // This has to run before the first put(), as the error text is only given while both folders
  // lack a model.
  auto none = find_gguf_model();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No GGUF model found. Searched: " + first_.string() + ", " + second_.string() +
                              ". Download the model from the settings screen");
  put(second_ / "gemma-4-E2B-it-Q4_K_M.gguf", 1);
  put(first_ / "gemma-4-E2B-it-Q5_K_M.gguf", 1);
  put(first_ / "gemma-4-E2B-it-Q4_0.gguf", 1);
  // The first directory wins; within it the earlier name.
  EXPECT_EQ(find_gguf_model().value(), first_ / "gemma-4-E2B-it-Q4_0.gguf");
  put(first_ / "mmproj-F32.gguf", 1);
  // Written after F32 but expected first: the name decides ("B" sorts before "F"), not the order
  // of creation.
  put(first_ / "mmproj-BF16.gguf", 1);
  EXPECT_EQ(find_mmproj_file(), first_ / "mmproj-BF16.gguf");
}

TEST_F(ModelFiles, StatusOfAVariantModelAlone) {
  // A Q5_K_M file counts as the model although the default name is Q4_0, so only the mmproj file
  // is listed as missing.
  put(first_ / "gemma-4-E2B-it-Q5_K_M.gguf", 1234);
  auto s = status();
  EXPECT_EQ(s.dump(),
            nlohmann::ordered_json({{"isReady", false},
                                    {"modelPath", (first_ / "gemma-4-E2B-it-Q5_K_M.gguf").string()},
                                    {"mmprojPath", nullptr},
                                    {"modelVariant", "Q5_K_M"},
                                    {"installedBytes", 1234},
                                    {"missingFiles", {"mmproj-gemma-4-e2b-it-q4_0.gguf"}},
                                    {"modelFilename", "gemma-4-E2B-it-Q4_0.gguf"},
                                    {"mmprojFilename", "mmproj-gemma-4-e2b-it-q4_0.gguf"},
                                    {"canDelete", true}})
                .dump());
}

TEST_F(ModelFiles, FilesOnlyInTheSecondDirectoryCannotBeDeleted) {
  put(second_ / "gemma-4-E2B-it-Q4_0.gguf", 10);
  put(second_ / "mmproj-F16.gguf", 5);
  auto s = status();
  EXPECT_TRUE(s["isReady"]);
  // 10 bytes of model plus 5 of mmproj: files in the second folder count towards the size even
  // though they cannot be deleted.
  EXPECT_EQ(s["installedBytes"], 15);
  EXPECT_EQ(s["missingFiles"], nlohmann::ordered_json::array());
  EXPECT_FALSE(s["canDelete"]);
  EXPECT_TRUE(fs::is_directory(first_));  // the model directory is created
}

TEST(ModelPaths, InsideComparesComponents) {
  EXPECT_TRUE(path_inside("/a/models/x.gguf", "/a/models"));
  EXPECT_TRUE(path_inside("/a/models/x.gguf", "/a/models/"));
  // A plain string prefix test would accept this one, since "/a/models2" begins with "/a/models".
  EXPECT_FALSE(path_inside("/a/models2/x.gguf", "/a/models"));
  EXPECT_FALSE(path_inside("/a/x.gguf", "/a/models"));
}

TEST(DownloadProgress, EventRuleAndPercent) {
  // An event is due when the piece crosses a multiple of 524,288 or reaches the total. With
  // 524,388 written and a piece of 16,384, the count before was 508,004, so the multiple was
  // crossed; with 540,673 it was 524,289, already past it.
  struct Case {
    uint64_t written, piece;
    std::optional<uint64_t> total;
    bool due;
  } cases[] = {
      {1'000'000, 1'000'000, std::nullopt, true},  // one event for a piece across 512 KiB
      {16'384, 16'384, std::nullopt, false},
      {524'288, 16'384, std::nullopt, true},        // reaches the multiple
      {524'288 + 100, 16'384, std::nullopt, true},  // passes it with this piece
      {524'288 + 16'384 + 1, 16'384, std::nullopt, false},
      {700'000, 10, 700'000u, true},                // the announced end
      {700'000, 10, 800'000u, false},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_due(c.written, c.piece, c.total), c.due) << c.written;
  // The results fit (percent of this file + 100 * files before it) / number of files: (0 + 100) /
  // 2 = 50 and (50 + 0) / 2 = 25.
  EXPECT_DOUBLE_EQ(download_percent(0, 1, 2), 50.0);
  EXPECT_DOUBLE_EQ(download_percent(50, 0, 2), 25.0);
  EXPECT_DOUBLE_EQ(download_percent(100, 1, 2), 100.0);
}
