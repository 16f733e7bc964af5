/*
 * Checks strict Base64 decoding in its two forms, one returning a result and one filling the
 * caller's string, with encode as the way back. One table covers what is accepted and refused and
 * holds both forms to the same answer; the other pins the error text and the offset it names.
 */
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
           {"+/8=", true, "\xfb\xff"},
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
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // Old content must be replaced on success and cleared on failure.
    std::string into = "held before";
    auto error = base64::decode_strict(c.text, into);
    EXPECT_EQ(!error, c.ok) << c.text;
    if (c.ok) {
      auto& b = r.value();
      EXPECT_EQ(std::string(b.begin(), b.end()), c.bytes) << c.text;
      EXPECT_EQ(into, c.bytes) << c.text;
      // One text per byte sequence: what decodes must encode back to itself.
      EXPECT_EQ(base64::encode(c.bytes), c.text);
    } else {
      EXPECT_EQ(*error, r.error()) << c.text;
      EXPECT_EQ(into, "") << c.text;
    }
  }
}

TEST(Base64, StrictDecodeNamesTheFirstInvalidByte) {
  const std::string long_text = base64::encode(std::string(3000, 'x'));
  struct Case {
    std::string text;
    std::string error;
  };
  // In "YmF=" the F at offset 6 carries two bits beyond the last byte, and they must be zero. In
  // "Y===" the first = stands where a second digit is due.
  const Case cases[] = {
      {"Zm9vYm-y", "invalid byte 0x2d at offset 6"},
      {long_text.substr(0, 2000) + "*" + long_text.substr(2001), "invalid byte 0x2a at offset 2000"},
      {"Zm9vYmF=", "invalid trailing bits at offset 6"},
      {"Zm9vY===", "invalid byte 0x3d at offset 5"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(base64::decode_strict(c.text, out).value_or("decoded"), c.error) << c.text.substr(0, 12);
  }
}

}  // namespace
}  // namespace tessaran
