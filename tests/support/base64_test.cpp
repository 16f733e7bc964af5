#include "support/base64.h"

#include <gtest/gtest.h>

namespace tessaran {
namespace {

TEST(Base64, StrictDecodeTable) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  for (const auto& c : std::vector<Case>{
           {"", true, ""},
           {"Zg==", true, "f"},
           {"Zm8=", true, "fo"},
           {"Zm9v", true, "foo"},
           {"+/+/", true, "\xfb\xff\xbf"},
           {"Zg", false, ""},          // padding missing
           {"Zg=", false, ""},         // length not a multiple of four
           {"Zh==", false, ""},        // non-canonical trailing bits
           {"Zm9=", false, ""},        // non-canonical trailing bits
           {"Zm 9v", false, ""},       // white space
           {"Zm9v\n", false, ""},      // line break
           {"Z===", false, ""},        // too much padding
           {"Zg==Zg==", false, ""},    // padding inside
           {"Zm-_", false, ""},        // URL-safe alphabet
       }) {
    auto r = base64::decode_strict(c.text);
    EXPECT_EQ(std::holds_alternative<std::vector<uint8_t>>(r), c.ok) << c.text;
    if (c.ok) {
      auto& b = std::get<std::vector<uint8_t>>(r);
      EXPECT_EQ(std::string(b.begin(), b.end()), c.bytes) << c.text;
      EXPECT_EQ(base64::encode(c.bytes), c.text);
    }
  }
}

}  // namespace
}  // namespace tessaran
