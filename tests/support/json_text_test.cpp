#include "support/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaran {
namespace {

using nlohmann::json;

// What JSON.parse gives, for the texts the JSON library refuses and for a few it takes.
TEST(ParseJsonText, ReadsWhatJsonParseReads) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    json value;
  } cases[] = {
      {R"({"a":[1,-2,0.5,"x"],"b":{"c":null,"d":true}})", json::parse(R"({"a":[1,-2,0.5,"x"],"b":{"c":null,"d":true}})")},
      {"\xEF\xBB\xBF{\"bom\":1}", {{"bom", 1}}},
      {R"({"n":1e400,"m":-1e400,"z":1e-400,"k":"kept"})", {{"n", inf}, {"m", -inf}, {"z", 0.0}, {"k", "kept"}}},
      {R"([123456789012345678901234567890e300])", json::array({inf})},
      {R"(["a\ud800b"])", json::array({"a\xEF\xBF\xBD" "b"})},
      {R"(["\udc00\ud800", "\ud800\u0041", "\ud83d\ude00", 1e999])",
       json::array({"\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD" "A", "\xF0\x9F\x98\x80", inf})},
      {R"({"s":"\" \\ \/ \b\f\n\r\t \u00e9 \u0000 end","big":1e400,"dup":1,"dup":2})",
       {{"s", std::string("\" \\ / \b\f\n\r\t \xC3\xA9 ") + std::string(1, '\0') + " end"}, {"big", inf}, {"dup", 2}}},
      {" [ [ ] , { } , [ { \"a\" : [ 1e400 ] } ] ] ", json::parse(R"([[],{},[{"a":[null]}]])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_json_text(c.text);
    ASSERT_TRUE(got);
    // Infinities compare as null: the tree is written out as null where JSON.stringify writes null.
    EXPECT_EQ(got->dump(), c.value.dump());
  }
  auto big = parse_json_text(R"({"n":1e400})");
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::isinf((*big)["n"].get<double>()));
  for (std::string bad : std::initializer_list<std::string>{"", "{", "[1,]", "\"\\ud8\"", "1e", "{} {}", "\"\xFF\"", std::string("{}\0", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_json_text(bad));
  }
  // Any depth, as JSON.parse.
  auto deep = parse_json_text(std::string(100000, '[') + "1e400" + std::string(100000, ']'));
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep->is_array());
}

}  // namespace
}  // namespace tessaran
