/*
 * Reads one example of each kind of directory entry through the text and the byte overload and
 * compares content or error text. The entries are made first, then a table of expected results is
 * run over them. A last step opens a link with link following switched off.
 */
#include "fakes/home_fixture.h"
#include "platform/read_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaran {
namespace {

namespace fs = std::filesystem;
using ReadFileTest = testing::TempHome;

// What is not a regular file is refused at once with the same text (a pipe
// without a writer included, which a plain open would wait on); a link is
// followed unless refused.
TEST_F(ReadFileTest, AWholeFileReadRefusesWhatIsNotARegularFile) {
  auto dir = mkdir("d");
  // The explicit length keeps the zero byte and the "b" after it; a plain C string would stop at
  // "a".
  std::ofstream(dir / "plain", std::ios::binary) << std::string("a\0b", 3);
  std::ofstream(dir / "empty");
  fs::create_directory(dir / "folder.json");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "plain", dir / "link-to-plain");
  fs::create_symlink(dir / "folder.json", dir / "link-to-folder");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "sock").string();
  // sun_path is a fixed array, so a longer path would overrun it in the copy below; the strict
  // bound also leaves a zero byte at the end.
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    fs::path path;
    std::optional<std::string> bytes;  // nothing: refused
    // The socket overrides this default because opening one fails in the system call itself,
    // before its type can be examined.
    std::string error = files::kNotRegularFile;
  };
  const std::vector<Case> table = {
      {dir / "plain", std::string("a\0b", 3)},
      {dir / "empty", std::string()},
      {dir / "link-to-plain", std::string("a\0b", 3)},
      {dir / "folder.json", std::nullopt},
      {dir / "link-to-folder", std::nullopt},
      {dir / "pipe", std::nullopt},
      {dir / "sock", std::nullopt, "No such device or address"},
      {"/dev/null", std::nullopt},
      {dir / "missing", std::nullopt, "No such file or directory"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.path.string());
    // Both outputs start filled, so a success must replace the old content and a failure must
    // leave the text empty.
    std::string text = "before";
    std::vector<uint8_t> bytes{1, 2};
    auto e = files::read_whole_file(c.path, text);
    auto e2 = files::read_whole_file(c.path, bytes);
    if (c.bytes) {
      EXPECT_EQ(e, std::nullopt);
      EXPECT_EQ(text, *c.bytes);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *c.bytes);
    } else {
      EXPECT_EQ(e, c.error);
      EXPECT_EQ(e2, c.error);
      EXPECT_TRUE(text.empty());
    }
  }
  ::close(sock);

  auto through = files::RegularFile::open(dir / "link-to-plain", {.through_links = false});
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), "a symbolic link");
}

}  // namespace
}  // namespace tessaran
