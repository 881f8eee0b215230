#include "base/unicode.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "base/utf8.h"
#include "testing/python_peer.h"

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

TEST(Unicode, AppendLowerMapsEachCharacterOnItsOwn) {
  struct Case {
    char32_t c;
    std::string_view out;
  };
  const Case cases[] = {
      {U'A', "a"},   {U'z', "z"},   {U'İ', "i\u0307"}, {U'\u212A', "k"},  // Kelvin sign
      {U'Σ', "σ"},   {U'ς', "ς"},   {U'ẞ', "ß"},       {U'Ω', "ω"},
      {U'가', "가"}, {U'Ａ', "ａ"}, {U'😀', "😀"},       {U'\U00010400', "\U00010428"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_lower(out, c.c);
    EXPECT_EQ(out, "x" + std::string(c.out)) << "U+" << std::hex << uint32_t(c.c);
  }
}

TEST(Unicode, AppendLowerEqualsPythonsLowerOfEveryScalarValue) {
  const std::vector<std::string> answer = test::python_per_input(
      "    out = []\n"
      "    for cp in range(0x110000):\n"
      "        if 0xD800 <= cp <= 0xDFFF:\n"
      "            continue\n"
      "        low = chr(cp).lower()\n"
      "        if low != chr(cp):\n"
      "            out.append('%x %s' % (cp, low.encode().hex()))\n"
      "    return '\\n'.join(out)\n",
      {""});
  std::map<char32_t, std::string> changed;
  std::istringstream lines(answer.at(0));
  for (std::string cp, hex; lines >> cp >> hex;) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    changed[static_cast<char32_t>(std::stoul(cp, nullptr, 16))] = bytes;
  }
  ASSERT_GT(changed.size(), 1000u) << "python3 listed too few mappings";
  size_t differ = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    std::string want;
    if (auto it = changed.find(c); it != changed.end())
      want = it->second;
    else
      utf8::append(want, c);
    std::string got;
    append_lower(got, c);
    if (got != want && ++differ <= 10)
      ADD_FAILURE() << "U+" << std::hex << uint32_t(c);
  }
  EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace qz::unicode
