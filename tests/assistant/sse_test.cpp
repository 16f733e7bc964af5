/*
 * Checks the two steps that turn a streamed chat reply into text: a splitter that collects
 * arbitrary pieces into whole lines, and a parser that sorts one line into text to add, end of
 * stream or nothing of use. Malformed input is skipped, not reported as an error.
 */
#include "assistant/sse.h"

#include <gtest/gtest.h>

using namespace tessaran::assistant;

TEST(SseLine, DataLineVariants) {
  struct Case {
    const char* line;
    SseLine::Kind kind;
    // Empty for Done and Skip; an empty content string also counts as Skip, so a Delta here
    // carries text.
    const char* delta;
  } cases[] = {
      {"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n", SseLine::Delta, "Hi"},
      {"data:{\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n", SseLine::Delta, "Hi"},
      {"  data: {\"choices\":[{\"delta\":{\"content\":\" x \"}}]}\r\n", SseLine::Delta, " x "},
      {"data: [DONE]\n", SseLine::Done, ""},
      {"data:[DONE]  \r\n", SseLine::Done, ""},
      {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n", SseLine::Skip, ""},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n", SseLine::Skip, ""},
      {"data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n", SseLine::Skip, ""},
      {"data: {\"choices\":[]}\n", SseLine::Skip, ""},
      {"data: not json\n", SseLine::Skip, ""},
      {"event: message\n", SseLine::Skip, ""},
      {": comment\n", SseLine::Skip, ""},
      {"\n", SseLine::Skip, ""},
      {"data: \xFF [DONE]\n", SseLine::Skip, ""},
      // What JSON.parse reads: an unpaired surrogate (shown as U+FFFD), a number beyond a double.
      {"data: {\"choices\":[{\"delta\":{\"content\":\"a\\ud800b\"}}]}\n", SseLine::Delta, "a\xEF\xBF\xBD" "b"},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"\\udc00!\"}}],\"t\":1e400}\n", SseLine::Delta, "\xEF\xBF\xBD!"},
      {"data: \xEF\xBB\xBF{\"choices\":[{\"delta\":{\"content\":\"bom\"}}]}\n", SseLine::Delta, "bom"},
  };
  for (const auto& c : cases) {
    auto got = parse_sse_line(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.delta, c.delta) << c.line;
  }
  // A NUL escape is text like any other: the delta goes on past it.
  auto nul = parse_sse_line("data: {\"choices\":[{\"delta\":{\"content\":\"a\\u0000b\"}}]}\n");
  EXPECT_EQ(nul.kind, SseLine::Delta);
  // The length is given because construction from a plain literal would stop at the NUL. For the
  // same reason this case can't sit in the table of C strings.
  EXPECT_EQ(nul.delta, std::string("a\0b", 3));
}

TEST(LineSplitter, KeepsPartialLinesForTheNextPiece) {
  LineSplitter s;
  s.feed("data: a\nda");
  EXPECT_EQ(s.next(), "data: a\n");
  // The piece ended inside a line, so "da" is held back until the next feed completes it to "data:
  // b".
  EXPECT_EQ(s.next(), std::nullopt);
  s.feed("ta: b\n\nrest");
  EXPECT_EQ(s.next(), "data: b\n");
  EXPECT_EQ(s.next(), "\n");
  EXPECT_EQ(s.next(), std::nullopt);
  EXPECT_EQ(s.rest(), "rest");
}
