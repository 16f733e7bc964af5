/*
 * Checks the text helpers that cut, validate, repair and trim UTF-8, mostly at the borders of
 * multi-byte characters.
 */
#include "assistant/text.h"

#include <gtest/gtest.h>

using namespace tessaran::assistant;

TEST(Utf8Cut, NeverSplitsACharacter) {
  // The single-byte start shifts the three-byte characters so that 300 falls inside one, which
  // spans bytes 298 to 300.
  std::string body = "x";
  for (int i = 0; i < 333; ++i) body += "あ";  // 1,000 bytes
  ASSERT_EQ(body.size(), 1000u);
  auto cut = cut_utf8(body, 300);
  EXPECT_EQ(cut.size(), 298u);  // 1 + 99 × 3
  EXPECT_TRUE(valid_utf8(cut));
  EXPECT_EQ(cut_utf8("short", 300), "short");
  EXPECT_EQ(cut_utf8("ab\xE3\x81\x82", 4), "ab");
  EXPECT_EQ(cut_utf8("ab\xE3\x81\x82", 5), "ab\xE3\x81\x82");
}

TEST(Utf8, ValidityAndLossyDecoding) {
  // One faulty run yields one U+FFFD, not one for each byte: the two overlong bytes and the three
  // surrogate bytes each shrink to a single mark.
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"日本", true, "日本"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD"},              // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD"},          // surrogate
      {"cut\xE3\x81", false, "cut\xEF\xBF\xBD"},        // truncated at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
  }
}

TEST(Utf8, FirstCharsCountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("あいう", 2), "あい");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(trim_unicode("\u3000 data: x \r\n"), "data: x");
}
