/*
 * Checks the conversions on a table of UTF-16 inputs, each with its strict and its lossy UTF-8
 * form, then on UTF-8 that is not valid.
 */
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qz::utf16 {
namespace {

TEST(Utf16, ConvertsBothWays) {
  struct Case {
    const char* what;
    std::u16string units;
    std::optional<std::string> strict;
    std::string lossy;
  };
  const Case cases[] = {
      {"empty", u"", "", ""},
      {"one to three bytes", u"a\u00e9\u4e2d", "a\xC3\xA9\xE4\xB8\xAD", "a\xC3\xA9\xE4\xB8\xAD"},
      {"a pair", u"x\U0001F600y", "x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80y"},
      {"edges of the pairs", u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
      {"lone high at the end", u"a\xD83D", std::nullopt, "a\xEF\xBF\xBD"},
      {"lone high before a letter", u"\xD83Dz", std::nullopt, "\xEF\xBF\xBDz"},
      {"lone low", u"\xDE00", std::nullopt, "\xEF\xBF\xBD"},
      {"low before high", u"\xDE00\xD83D", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", u"\xD83D\xD83D\xDE00", std::nullopt, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf8(c.units), c.strict) << c.what;
    EXPECT_EQ(to_utf8_lossy(c.units), c.lossy) << c.what;
    // Lossy results are not sent back: U+FFFD no longer tells which surrogate it replaced.
    if (c.strict) {
      EXPECT_EQ(from_utf8(*c.strict), c.units) << c.what;
    }
  }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
  // Split in two, as `b` would otherwise be read as another hex digit of the 0xFF escape.
  EXPECT_EQ(from_utf8("a\xFF"
                      "b\xE4\xB8"),
            u"a\uFFFDb\uFFFD");
  // 0xED refuses 0xA0 as its second byte, so it is blamed alone; 0xA0 and 0x80 are then stray
  // continuation bytes, one U+FFFD each.
  EXPECT_EQ(from_utf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace qz::utf16
