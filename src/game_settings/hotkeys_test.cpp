#include "game_settings/hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "game_settings/test_support.h"

namespace qz::game_settings {
namespace {

using testing::fixture;

// The default record with the named fields changed.
Hotkeys defaults_with(const std::map<std::string, uint32_t>& changed) {
  Hotkeys out;
  for (const auto& [name, code] : changed) {
    auto slot = std::ranges::find(HOTKEY_SLOTS, name, &HotkeySlot::name);
    out.slots[static_cast<size_t>(slot - HOTKEY_SLOTS.begin())] = code;
  }
  return out;
}

TEST(HotkeySlots, FieldsEditableRowsAndKeysAreAsTheGameExpects) {
  EXPECT_EQ(kHotkeyFieldNames.front(), "ver_id");
  EXPECT_EQ(kHotkeyFieldNames[1], "stunattack");
  EXPECT_EQ(kHotkeyFieldNames[6], "help");  // the reserved slots are no fields
  EXPECT_EQ(kHotkeyFieldNames.back(), "dead_camera_minus");
  EXPECT_EQ(std::set<std::string_view>(kHotkeyFieldNames.begin(), kHotkeyFieldNames.end()).size(),
            kHotkeyFieldCount);
  // Editable: every row with a label, which leaves out ver_id and the five reserved slots.
  EXPECT_EQ(std::ranges::count_if(HOTKEY_SLOTS, [](const auto& s) { return !s.display.empty(); }),
            46);
  for (size_t slot = kFirstReservedSlot; slot < kFirstReservedSlot + kReservedSlotCount; ++slot) {
    EXPECT_EQ(HOTKEY_SLOTS[slot].name, "reserved_" + std::to_string(slot - kFirstReservedSlot));
    EXPECT_EQ(Hotkeys().slots[slot], 0u);
  }

  // The page's keys: 99, ascending, exactly these codes.
  std::vector<uint32_t> codes;
  for (uint32_t code = 1; code <= 83; ++code)
    codes.push_back(code);
  for (uint32_t code :
       {87, 88, 156, 157, 181, 184, 199, 200, 201, 203, 205, 207, 208, 209, 210, 211})
    codes.push_back(code);
  std::vector<uint32_t> listed;
  for (const ScancodeLabel& key : SCANCODE_LABELS)
    listed.push_back(key.code);
  EXPECT_EQ(listed, codes);
  std::map<uint32_t, std::string_view> label;
  for (const ScancodeLabel& key : SCANCODE_LABELS)
    label[key.code] = key.label;
  EXPECT_EQ(label[1], "Esc");
  EXPECT_EQ(label[41], "`");
  EXPECT_EQ(label[43], "\\");
  EXPECT_EQ(label[156], "Numpad Enter");
  EXPECT_EQ(label[211], "Delete");
  // Every editable slot's default is a key the page can show.
  for (const HotkeySlot& slot : HOTKEY_SLOTS) {
    if (!slot.display.empty()) {
      EXPECT_TRUE(label.contains(slot.default_code)) << slot.name;
    }
  }
  EXPECT_EQ(label[defaults_with({}).slots[27]], "Left Arrow");  // dead_camera_left
}

TEST(HotkeysJson, DefaultRecordIsTheHandWrittenText) {
  const std::string golden = fixture("default_hotkeys.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(hotkeys_json(Hotkeys()), golden);
  EXPECT_EQ(qz::json::parse_as<Hotkeys>(golden), Hotkeys());
}

TEST(HotkeysJson, ReadsByTheRules) {
  struct Case {
    std::string text;
    Result<Hotkeys> expected;
  };
  std::vector<uint32_t> forty_seven(47, 9);
  const std::string array47 = nlohmann::json(forty_seven).dump();
  forty_seven.push_back(9);
  const std::string array48 = nlohmann::json(forty_seven).dump();
  Hotkeys all_nine;
  for (size_t slot : kHotkeyFieldSlots)
    all_nine.slots[slot] = 9;

  const Case cases[] = {
      {"{}", Hotkeys()},
      {R"({"stunattack":44})", defaults_with({{"stunattack", 44}})},
      // Reserved names and names in another case match no field.
      {R"({"reserved_0":7,"reserved_4":7})", Hotkeys()},
      {R"({"StunAttack":5,"HELP":5})", Hotkeys()},
      {R"({"unknown":[{"deep":null}],"help":2})", defaults_with({{"help", 2}})},
      // Any 32-bit code, clashes included.
      {R"({"help":4294967295,"rush":300,"upper":0,"ion":0})",
       defaults_with({{"help", 4294967295u}, {"rush", 300}, {"upper", 0}, {"ion", 0}})},
      {R"({"help":-1})", fail("invalid value: integer `-1`, expected u32")},
      {R"({"help":4294967296})", fail("invalid value: integer `4294967296`, expected u32")},
      {R"({"help":1.5})", fail("invalid type: floating point `1.5`, expected u32")},
      {R"({"help":1.0})", fail("invalid type: floating point `1.0`, expected u32")},
      {R"({"help":"59"})", fail("invalid type: string \"59\", expected u32")},
      {R"({"help":null})", fail("invalid type: null, expected u32")},
      {R"({"stunattack":1,"stunattack":2})", fail("duplicate field `stunattack`")},
      {R"({"other":1,"other":2})", Hotkeys()},
      // Arrays are positional.
      {"[7,8]", defaults_with({{"ver_id", 7}, {"stunattack", 8}})},
      {"[]", Hotkeys()},
      {array47, all_nine},
      {array48, fail("invalid length 48, expected fewer elements in array")},
      {"[1,-1]", fail("invalid value: integer `-1`, expected u32")},
      {"null", fail("invalid type: null, expected struct Hotkeys")},
      {"true", fail("invalid type: boolean `true`, expected struct Hotkeys")},
      {"3", fail("invalid type: integer `3`, expected struct Hotkeys")},
      {R"("x")", fail("invalid type: string \"x\", expected struct Hotkeys")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qz::json::parse_as<Hotkeys>(c.text), c.expected) << c.text;
    EXPECT_EQ((qz::json::parse_as<Hotkeys, nlohmann::ordered_json>(c.text)), c.expected) << c.text;
  }
}

TEST(HotkeysJson, WrittenRecordReadsBackWithoutItsReservedSlots) {
  Hotkeys changed;
  for (size_t slot = 0; slot < kHotkeySlotCount; ++slot)
    changed.slots[slot] = static_cast<uint32_t>(slot * 97'000'003u);  // wraps: large codes too
  const std::string text = hotkeys_json(changed);
  EXPECT_EQ(text.find("reserved"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(text).size(), kHotkeyFieldCount);
  Result<Hotkeys> read = qz::json::parse_as<Hotkeys>(text);
  ASSERT_TRUE(read);
  Hotkeys expected = changed;
  for (size_t slot = kFirstReservedSlot; slot < kFirstReservedSlot + kReservedSlotCount; ++slot)
    expected.slots[slot] = 0;
  EXPECT_EQ(*read, expected);
}

}  // namespace
}  // namespace qz::game_settings
