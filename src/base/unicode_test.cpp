#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::unicode {
namespace {

TEST(Unicode, TrimRemovesWhiteSpacePropertyCharactersAtBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"x", "x"},
      {"\u3000 x \u00a0", "x"},                      // ideographic space, no-break space
      {"\t\n\v\f\r x y \u2028\u2029\u0085", "x y"},  // controls, line/paragraph separators
      {"\u2000\u200a\u202f\u205f x", "x"},           // the en quad .. hair space, narrow nbsp
      {"\u200bx\u200b", "\u200bx\u200b"},            // zero-width space is not White_Space
      {"\ufeffx", "\ufeffx"},                        // nor the byte-order mark
      {" a \u3000 b ", "a \u3000 b"},                // inner space stays
      {" \u00e9\u0301 ", "\u00e9\u0301"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trim(c.in), c.out) << "input: " << c.in;
}

TEST(Unicode, TrimLeavesBytesThatAreNotUtf8Alone) {
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_EQ(trim(" a\xE3\x80"), "a\xE3\x80");  // cut-off ideographic space is not a space
}

TEST(Unicode, AlphabeticAndNumericFollowTheProperties) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric;
  };
  const Case cases[] = {
      {U'a', true, false},       {U'Z', true, false},
      {U'Ω', true, false},       {U'Ü', true, false},
      {U'中', true, false},      {U'ß', true, false},
      {U'0', false, true},       {U'9', false, true},
      {U'٣', false, true},       /* Nd */ {U'Ⅻ', true, true},  /* Nl, also Alphabetic */
      {U'½', false, true},       /* No */ {U'²', false, true}, /* No */
      {U'-', false, false},      {U'_', false, false},
      {U' ', false, false},      {U'.', false, false},
      {U'/', false, false},      {U'\\', false, false},
      {U':', false, false},      {U'😀', false, false},
      {U'\u0345', true, false},  /* combining ypogegrammeni: Mn but Other_Alphabetic */
      {U'\u0301', false, false}, /* combining acute: Mn, not Alphabetic */
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << "U+" << std::hex << uint32_t(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << "U+" << std::hex << uint32_t(c.c);
  }
}

TEST(Unicode, ToLowerIsFullAndLocaleIndependent) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Data/UI/Title.PNG", "data/ui/title.png"},
      {"İ", "i\u0307"},  // one character becomes two
      {"I", "i"},        // not the Turkish dotless ı
      {"ÜNÏCODE-Ω", "ünïcode-ω"},
      {"ΟΔΟΣ", "οδος"},  // final sigma at the end of a word
      {"ΣΑ", "σα"},
      {"ẞ", "ß"},
      {"\xFF"
       "AB",
       "\xFF"
       "ab"},  // bytes that are not UTF-8 pass unchanged
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_lower(c.in), c.out) << "input: " << c.in;
}

TEST(Unicode, ToUpperSimpleMapsOneToOne) {
  const std::pair<char32_t, char32_t> cases[] = {
      {U'a', U'A'},           {U'Z', U'Z'},           {U'1', U'1'},
      {U'\u00e4', U'\u00c4'}, {U'\u00df', U'\u00df'},  // no one-character upper case
      {U'\u03c3', U'\u03a3'}, {U'\u0131', U'I'},      {U'\U00010428', U'\U00010400'},
      {0xD800, 0xD800},       {0xDFFF, 0xDFFF},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(to_upper_simple(in), out) << "U+" << std::hex << uint32_t(in);
}

}  // namespace
}  // namespace qz::unicode
