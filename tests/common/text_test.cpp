/*
 * Checks UTF-8 validation, its repair with U+FFFD, and trimming of Unicode whitespace at both ends
 * of a string, inner spaces being kept.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidityAndLossyRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Valid text must come back unchanged. The literal with \xff is split because the b after it is
  // a hex digit and would be read as part of the escape. Where a sequence cannot be valid from its
  // second byte on, each byte gets its own replacement.
  const Case cases[] = {
      {"", true, ""},
      {"música ✓ 🎵", true, "música ✓ 🎵"},
      {"a\xff"
       "b",
       false, "a" + fffd + "b"},
      {"\xc3", false, fffd},
      {"\xe2\x82", false, fffd},                               // truncated 3-byte sequence is one maximal subpart
      {"\xc0\xaf", false, fffd + fffd},                        // overlong form: each byte alone
      {"\xed\xa0\x80", false, fffd + fffd + fffd},             // surrogate
      {"\xf4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(ov::to_valid_utf8(c.in), c.repaired) << c.in;
  }
}

TEST(Utf8, TrimUnicodeWhitespace) {
  EXPECT_EQ(ov::trim_unicode(" \t/m/a.mp3\r\n"), "/m/a.mp3");
  EXPECT_EQ(ov::trim_unicode("\xC2\xA0"
                             "x\xE2\x80\x83"),
            "x");  // NBSP, EM SPACE
  EXPECT_EQ(ov::trim_unicode("a b"), "a b");
  EXPECT_EQ(ov::trim_unicode(" \n "), "");
  EXPECT_EQ(ov::trim_unicode("é"), "é");
}

}  // namespace
