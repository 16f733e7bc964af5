#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaran::utf8 {
namespace {

const std::string R = "\xEF\xBF\xBD";

// Each maximal ill-formed subpart is one unit and one U+FFFD (the table of the
// Unicode standard's U+FFFD substitution examples, and the edges of each range).
TEST(Utf8, ValidityAndLossyDecodingByMaximalSubparts) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain ascii longer than eight bytes", true, "plain ascii longer than eight bytes"},
      {"\xF0\x9F\x98\x80 ok \xE3\x81\x82", true, "\xF0\x9F\x98\x80 ok \xE3\x81\x82"},
      {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", true, "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"abcdefgh\xE3\x81\x82ijklmnop\xFF", false, "abcdefgh\xE3\x81\x82ijklmnop" + R},
      {"a\xFF" "b", false, "a" + R + "b"},
      {"12345678\x80", false, "12345678" + R},
      {"\xC0\x80", false, R + R},                  // overlong lead
      {"\xC0\xAF", false, R + R},
      {"\xE0\x80\xAF", false, R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80x", false, R + R + R + "x"},   // surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"tail \xE3\x81", false, "tail " + R},       // truncated at the end: one unit
      {"\xE3\x81" "a\xE3", false, R + "a" + R},
      {"\xF0\x9F\x98" "x", false, R + "x"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(valid(c.in), c.valid);
    EXPECT_EQ(lossy(c.in), c.lossy);
    EXPECT_TRUE(valid(lossy(c.in)));
    std::string joined;
    size_t bad = 0;
    for (auto unit : chars(c.in)) {
      joined += unit;
      bad += !valid(unit);
    }
    EXPECT_EQ(joined, c.in);
    size_t replacements = 0;
    for (size_t at = 0; (at = c.lossy.find(R, at)) != std::string::npos; at += R.size()) ++replacements;
    EXPECT_EQ(bad, replacements);
  }
}

TEST(Utf8, CutsAndCountsWholeCharacters) {
  std::string body = "x";
  for (int i = 0; i < 333; ++i) body += "あ";  // 1,000 bytes
  EXPECT_EQ(cut(body, 300).size(), 298u);        // 1 + 99 × 3
  EXPECT_TRUE(valid(cut(body, 300)));
  EXPECT_EQ(cut("short", 300), "short");
  EXPECT_EQ(cut("ab\xE3\x81\x82", 4), "ab");
  EXPECT_EQ(cut("ab\xE3\x81\x82", 5), "ab\xE3\x81\x82");
  EXPECT_EQ(cut("\xF0\x9F\x98\x80", 3), "");
  EXPECT_EQ(first_chars("あいう", 2), "あい");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(chars("aあ\xF0\x9F\x98\x80").size(), 3u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\u3000 data: x \r\n"), "data: x");
  EXPECT_EQ(trim("\u00A0\u2003あ\u2028"), "あ");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim(" \u200B "), "\u200B");  // zero width space is not White_Space
  EXPECT_EQ(trim(" a\x80 "), "a\x80");    // an ill-formed unit ends the trimming
  EXPECT_EQ(trim("\x80 "), "\x80");
  EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace tessaran::utf8
