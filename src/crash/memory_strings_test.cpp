#include "crash/memory_strings.h"
#include "testing/bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qz::crash {
namespace {

using test::bytes_of;

// The UTF-16LE bytes of `text` followed by a 0 unit.
std::vector<uint8_t> utf16z(std::string_view text) {
  std::vector<uint8_t> out = utf16le_bytes(text);
  out.insert(out.end(), {0, 0});
  return out;
}

TEST(DecodeStringCandidate, Cases) {
  auto with = [](std::vector<uint8_t> v, std::initializer_list<uint8_t> more) {
    v.insert(v.end(), more);
    return v;
  };
  std::vector<uint8_t> e9 = utf16z("abcd");
  e9[4] = 0xE9;  // the unit of c becomes U+00E9
  const struct {
    std::string_view what;
    std::vector<uint8_t> in;
    std::optional<StringCandidate> out;
  } cases[] = {
      {"ascii", bytes_of({"abcd\0", 5}), StringCandidate{"abcd", kAsciiLabel, 5}},
      {"no terminator", bytes_of("abcd"), std::nullopt},
      {"ascii with bytes after it", bytes_of({"abcd\0\xFF\xFF", 7}),
       StringCandidate{"abcd", kAsciiLabel, 5}},
      {"three characters", bytes_of({"abc\0", 4}), std::nullopt},
      {"ended by another byte", bytes_of({"abcd\x01", 5}), std::nullopt},
      {"utf16", utf16z("abcd"), StringCandidate{"abcd", kUtf16Label, 10}},
      {"utf16 Hangul", utf16z("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ok"),
       StringCandidate{"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ok", kUtf16Label, 14}},
      {"utf16 with U+00E9", e9, std::nullopt},
      {"utf16 without its 0 unit", utf16le_bytes("abcdef"), std::nullopt},
      {"fewer than 3 distinct", bytes_of({"aaaa\0", 5}), std::nullopt},
      {"fewer than half word characters", bytes_of({"a-b-c--\0", 8}), std::nullopt},
      {"half word characters", bytes_of({"a-b-c-\0", 7}),
       StringCandidate{"a-b-c-", kAsciiLabel, 7}},
      {"no letter or digit", bytes_of({"-+-+-\0", 6}), std::nullopt},
      {"one character 60 %", bytes_of({"aaabc\0", 6}), StringCandidate{"aaabc", kAsciiLabel, 6}},
      {"one character above 60 %", bytes_of({"aaaabc\0", 7}), std::nullopt},
      {"EUC-KR", bytes_of({"\xC7\xD1\xB1\xB9\xBE\xEE ok\0", 10}),
       StringCandidate{"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ok", kCp949Label, 10}},
      {"EUC-KR, unmapped", bytes_of({"\xC9\xA1\xB1\xB9\xBE\xEE ok\0", 10}), std::nullopt},
      {"EUC-KR, lead at the end", bytes_of({"abcd\xB0\0", 6}), std::nullopt},
      {"EUC-KR, isolated Hangul next to a letter",
       bytes_of({"ab\xB0\xA1"
                 "cd\0",
                 7}),
       std::nullopt},
      {"EUC-KR, isolated Hangul between spaces", bytes_of({"ab \xB0\xA1 cd\0", 9}),
       StringCandidate{"ab \xEA\xB0\x80 cd", kCp949Label, 9}},
      {"UTF-8 mark",
       bytes_of({"\xEF\xBB\xBF"
                 "abcd\0",
                 8}),
       StringCandidate{"abcd", kCp949Label, 8}},
      {"UTF-8 mark, malformed",
       bytes_of({"\xEF\xBB\xBF"
                 "abcd\xC3\0",
                 9}),
       std::nullopt},
      {"UTF-16LE mark", bytes_of({"\xFF\xFE\x20\xAC\x21\xAC\x22\xAC\x23\xAC\0", 11}),
       StringCandidate{"\xEA\xB0\xA0\xEA\xB0\xA1\xEA\xB0\xA2\xEA\xB0\xA3", kCp949Label, 11}},
      {"UTF-16BE mark", bytes_of({"\xFE\xFF\xAC\x20\xAC\x21\xAC\x22\xAC\x23\0", 11}),
       StringCandidate{"\xEA\xB0\xA0\xEA\xB0\xA1\xEA\xB0\xA2\xEA\xB0\xA3", kCp949Label, 11}},
      {"UTF-16 mark, odd length", bytes_of({"\xFF\xFE\x20\xAC\x21\xAC\x22\xAC\x23\0", 10}),
       std::nullopt},
      {"UTF-16 first", with(utf16le_bytes("abcd"), {0, 0, 'x', 'y', 'z', 'w', 0}),
       StringCandidate{"abcd", kUtf16Label, 10}},
      {"UTF-16 implausible, bytes plausible", bytes_of({"abcdefgh\0\0", 10}),
       StringCandidate{"abcdefgh", kAsciiLabel, 9}},
      {"one byte", bytes_of({"\0", 1}), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_string_candidate(c.in), c.out) << c.what;
}

TEST(IsPlausibleText, Cases) {
  const struct {
    std::string_view text;
    bool plausible;
  } cases[] = {
      {"abcd", true},
      {"abc", false},
      {"ab\xEA\xB0\x80"
       "cd",
       false},  // isolated Hangul touching letters
      {"ab \xEA\xB0\x80 cd", true},
      {"\xEA\xB0\x80"
       "abc",
       false},  // the first character has only a right neighbour
      {"abc\xEA\xB0\x80", false},
      {"ab\xEA\xB0\x80\xEA\xB0\x81"
       "cd",
       true},                      // two Hangul are not isolated
      {"\xE3\x84\xB1 abc", true},  // compatibility jamo
      {"ab\xE3\x84\xB1"
       "cd",
       false},
      {"\xEF\xBC\xA1\xEF\xBC\xA2 abcd", true},  // full-width forms are allowed
      {"abcd\xE4\xB8\x80", false},              // U+4E00 is not allowed
      {"abcd\n", false},
      {"ab\tcd", true},
      {"abcd\xFF", false},
      {"a b c ", true},  // 3 word characters of 6: 6 > 5
      {"a b c  ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_plausible_text(c.text), c.plausible) << c.text;
}

TEST(Utf16leBytes, UnitsLowByteFirstWithSurrogatePairs) {
  EXPECT_EQ(utf16le_bytes("A\xEA\xB0\x80\xF0\x9F\x98\x80"),
            (std::vector<uint8_t>{0x41, 0x00, 0x00, 0xAC, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(utf16le_bytes(""), std::vector<uint8_t>{});
  EXPECT_EQ(utf16le_bytes("\xFF"), (std::vector<uint8_t>{0xFD, 0xFF}));
}

}  // namespace
}  // namespace qz::crash
