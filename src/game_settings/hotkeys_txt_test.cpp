#include "game_settings/hotkeys_txt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::game_settings {
namespace {

std::vector<uint32_t> numbers_of(std::string_view text) {
  std::vector<uint32_t> out;
  size_t pos = 0;
  while (auto number = next_hotkeys_txt_number(text, pos)) {
    EXPECT_GT(number->second, pos);
    out.push_back(number->first);
    pos = number->second;
  }
  return out;
}

TEST(HotkeysTxt, EachLineGivesItsLastRunOfDigits) {
  struct Case {
    std::string text;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"3", {3}},
      {"stunattack = 30\n", {30}},
      {"31; comment\n", {31}},
      {"x\n", {}},
      {"upper 032", {32}},
      {"a1b2c", {2}},
      {"12 99999999999\n5", {5}},  // an earlier run of the line is not tried
      {"4294967295\n4294967296\n", {4294967295u}},
      {"00000000000000000042", {42}},
      {"0000000000000000000000", {0}},
      {"3\n44\n", {3, 44}},
      {"  \n\t\r\n7\r\n\n8", {7, 8}},
      {"\xD9\xA1\xD9\xA2\n\xEF\xBC\x91", {}},  // digits that are not ASCII
      {"", {}},
      {"\n\n", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(numbers_of(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qz::game_settings
