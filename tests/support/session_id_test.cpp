/*
 * Checks valid_session_id against a table: ordinary names, single inner dots and non-ASCII text
 * pass, while empty ids, lone or double dots, path separators, colons and control bytes fail.
 */
#include "support/session_id.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaran {
namespace {

TEST(SessionId, OneRuleForFilesAndUrls) {
  // The explicit length 3 keeps the embedded NUL; without it the string would end at "a".
  const std::pair<std::string, bool> cases[] = {
      {"s1", true},
      {"2024-05-01T10:00", false},  // ':' names a drive or a stream elsewhere
      {"550e8400-e29b-41d4-a716-446655440000", true},
      {"録音", true},
      {"a.b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a..b", false},
      {"../s1", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\x01", false},
      {"a\n", false},
      {"a\x7F", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_session_id(id), ok) << id;
}

}  // namespace
}  // namespace tessaran
