// The install rules and the release package: the install folder the updater
// replaces (program, helper, engine libraries, install record), the link in bin/,
// a desktop entry that claims no URL scheme or file type, and the icon in the
// usual sizes. Runs `cmake --install` and `cpack` on this build tree.
#include "shell/updater_install.h"
#include "fakes/updater_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessaran::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kEntry = "share/applications/jp.tolvenmarke.tessaran-desktop.desktop";

// Width and height from a PNG's header.
std::pair<int, int> png_size(const fs::path& file) {
  std::string bytes = testing::slurp(file);
  // The first byte of the PNG signature is not a letter, so the comparison starts at index 1. 24
  // bytes are the least that hold both sizes, the last of which ends at byte 23. Anything else
  // gives {0, 0}, which matches none of the icon sizes expected below.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    // PNG stores numbers with the high byte first: 00 00 01 00 is 1 << 8 = 256. The casts matter
    // where char is signed: without them the byte 80 of a 128 px icon would read as -128.
    return int((uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) | (uint8_t(bytes[at + 2]) << 8) | uint8_t(bytes[at + 3]));
  };
  // The 8-byte signature and the length and type of the first chunk, 4 bytes each, come before the
  // width at 16; the height follows at 20.
  return {be32(16), be32(20)};
}

TEST(InstallLayout, InstallRulesLayOutAFolderTheUpdaterCanReplaceWithTheDesktopIntegrationBesideIt) {
  const fs::path build = std::getenv("TESSARAN_BUILD_DIR");
  testing::Scratch scratch("install-layout");
  const fs::path prefix = scratch.path / "prefix";
  ASSERT_TRUE(testing::run("cmake --install " + testing::sh_quote(build) + " --prefix " + testing::sh_quote(prefix)));

  const fs::path folder = prefix / kPackageInstallFolder;
  auto found = find_installation(folder);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value().version, TESSARAN_TEST_APP_VERSION);
  EXPECT_EQ(found.value().kind, "tar.gz");
  for (const char* program : {"tessaran-desktop", "tessaran-error-dialog"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / program).c_str(), &st), 0) << program;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
  }
  // Checked only when the build tree itself has the library; a build without it skips both checks.
  if (fs::exists(build / "_libs" / "libsherpa-onnx-c-api.so")) {
    EXPECT_TRUE(fs::exists(folder / "_libs" / "libsherpa-onnx-c-api.so"));
    EXPECT_TRUE(fs::exists(folder / "_libs" / "libonnxruntime.so"));
  }
  // Resolving both sides accepts a relative or an absolute link. A dangling link fails too, since
  // canonical() throws on a path that does not exist.
  EXPECT_EQ(fs::canonical(prefix / "bin" / "tessaran-desktop"), fs::canonical(folder / "tessaran-desktop"));

  const std::string entry = testing::slurp(prefix / kEntry);
  // The newlines at both ends pin a whole line, so a longer key such as GenericName= cannot match.
  EXPECT_THAT(entry, HasSubstr("\nName=Tessaran Desktop\n"));
  EXPECT_THAT(entry, HasSubstr("\nExec=" + (prefix / "bin" / "tessaran-desktop").string() + "\n"));
  EXPECT_THAT(entry, HasSubstr("\nIcon=jp.tolvenmarke.tessaran-desktop\n"));
  EXPECT_THAT(entry, HasSubstr("\nCategories=Office;\n"));
  EXPECT_THAT(entry, Not(HasSubstr("MimeType")));
  EXPECT_THAT(entry, Not(HasSubstr("x-scheme-handler")));
  if (testing::run("command -v desktop-file-validate")) {
    EXPECT_TRUE(testing::run("desktop-file-validate " + testing::sh_quote(prefix / kEntry)));
  }
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string edge = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(prefix / "share/icons/hicolor" / edge / "apps/jp.tolvenmarke.tessaran-desktop.png"),
              std::make_pair(size, size))
        << edge;
  }
}

TEST(InstallLayout, TheReleasePackageUnpacksIntoAPrefixWithAnEntryThatNamesTheLink) {
  const fs::path build = std::getenv("TESSARAN_BUILD_DIR");
  testing::Scratch scratch("release-package");
  // cpack reads its configuration from the current directory, hence the cd; -B keeps the package
  // out of the build tree.
  ASSERT_TRUE(testing::run("cd " + testing::sh_quote(build) + " && cpack -G TGZ -B " + testing::sh_quote(scratch.path)));
  const fs::path package =
      scratch.path / (std::string("tessaran-desktop-") + TESSARAN_TEST_APP_VERSION + "-linux-x86_64.tar.gz");
  ASSERT_TRUE(fs::exists(package));
  const fs::path prefix = scratch.path / "prefix";
  // tar -C needs a directory that already exists.
  fs::create_directories(prefix);
  ASSERT_TRUE(testing::run("tar -xzf " + testing::sh_quote(package) + " -C " + testing::sh_quote(prefix)));
  auto found = find_installation(prefix / kPackageInstallFolder);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value().version, TESSARAN_TEST_APP_VERSION);
  // Unlike the entry from `cmake --install`, which holds the full path under its prefix, this one
  // has the bare command name, because the unpacking place is not known when packing.
  EXPECT_THAT(testing::slurp(prefix / kEntry), HasSubstr("\nExec=tessaran-desktop\n"));
  EXPECT_TRUE(fs::exists(prefix / "bin" / "tessaran-desktop"));
}

}  // namespace
}  // namespace tessaran::updater
