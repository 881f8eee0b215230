// The game's key bindings of one game directory: 52 key slots, each a DirectInput keyboard scan
// code (the set-1 make code; keys sent with the E0 prefix have 128 added, so 200 is the Up arrow).
// The game reads them from the [hotkeys] table of its settings file, so the slot names, their
// order and the numbers are a contract with the game.
//
// Slots 6 to 10 (`reserved_0` to `reserved_4`) live in memory only: only the migration from the
// old one-number-a-line file fills them, no form writes them and every read sets them to 0. The
// other 47 slots are the record's fields, in table order. Any 32-bit value is kept as it is: no
// check against SCANCODE_LABELS, none for two slots holding the same code.
//
// The JSON form (command answers and the "hotkeys" argument) and the TOML form ([hotkeys]) carry
// the 47 fields under their names, each an integer, and are read by one set of rules:
// - an object / a table: keys compared exactly; other keys (the reserved names among them) are
//   skipped with their values; a field given twice fails with "duplicate field `<name>`"; a value
//   that is no integer from 0 to 4294967295 fails with the typed reader's text, as
//   "invalid value: integer `-1`, expected u32" or "invalid type: floating point `1.5`, expected
//   u32"; fields not given keep their defaults;
// - an array: the fields in declared order, missing trailing ones at their defaults; a JSON array
//   of more than 47 fails with "invalid length <n>, expected fewer elements in array", a TOML
//   array's elements past the 47th are not looked at;
// - anything else fails with "invalid type: <found>, expected struct Hotkeys".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_reader.h"
#include "base/json_typed.h"
#include "base/result.h"
#include "game_settings/u32_record.h"

namespace qz::game_settings {

// One row of HOTKEY_SLOTS. A row without a display label is not editable on the key-binding page.
struct HotkeySlot {
  std::string_view name;
  std::string_view display;
  uint32_t default_code;
};

inline constexpr size_t kHotkeySlotCount = 52;
inline constexpr size_t kHotkeyFieldCount = 47;
inline constexpr size_t kFirstReservedSlot = 6;
inline constexpr size_t kReservedSlotCount = 5;

inline constexpr bool is_reserved_slot(size_t slot) {
  return slot >= kFirstReservedSlot && slot < kFirstReservedSlot + kReservedSlotCount;
}

// The slots by index; the index is also a slot's line in the old one-number-a-line file.
inline constexpr std::array<HotkeySlot, kHotkeySlotCount> HOTKEY_SLOTS = {{
    {"ver_id", "", 3},
    {"stunattack", "Stun Attack", 30},
    {"upper", "Upper Cut", 31},
    {"ion", "Ion Wave", 32},
    {"rush", "Rush", 33},
    {"gc", "Guard Crush", 34},
    {"reserved_0", "", 0},
    {"reserved_1", "", 0},
    {"reserved_2", "", 0},
    {"reserved_3", "", 0},
    {"reserved_4", "", 0},
    {"help", "Help", 59},
    {"summon_merc", "Summon Mercenary", 48},
    {"merc_attack", "Attack (BvB)", 35},
    {"merc_defend", "Defend (BvB)", 48},
    {"use_pack", "Use Pack", 35},
    {"exit_game", "Exit Game", 1},
    {"suicide", "Suicide", 62},
    {"untrans", "Untransform", 20},
    {"toggle_all_in_game_ui", "Toggle All In-Game UI", 60},
    {"toggle_in_game_debug_ui", "Toggle In-Game Debug UI", 61},
    {"toggle_in_game_ui_player_out_of_screen", "Toggle UI: Player Off-Screen", 15},
    {"in_game_chat_box_open_send", "Chat Box: Open / Send", 28},
    {"macro_1", "Macro 1", 63},
    {"macro_2", "Macro 2", 64},
    {"macro_3", "Macro 3", 65},
    {"macro_4", "Macro 4", 66},
    {"dead_camera_left", "Dead Camera Left", 203},
    {"dead_camera_right", "Dead Camera Right", 205},
    {"dead_camera_up", "Dead Camera Up", 200},
    {"dead_camera_down", "Dead Camera Down", 208},
    {"dead_camera_space", "Dead Camera Space", 57},
    {"dead_camera_slot_1", "Dead Camera Slot 1", 2},
    {"dead_camera_slot_2", "Dead Camera Slot 2", 3},
    {"dead_camera_slot_3", "Dead Camera Slot 3", 4},
    {"dead_camera_slot_4", "Dead Camera Slot 4", 5},
    {"dead_camera_slot_5", "Dead Camera Slot 5", 6},
    {"dead_camera_slot_6", "Dead Camera Slot 6", 7},
    {"dead_camera_slot_7", "Dead Camera Slot 7", 8},
    {"dead_camera_slot_8", "Dead Camera Slot 8", 9},
    {"dead_camera_0", "Dead Camera 0", 82},
    {"dead_camera_1", "Dead Camera 1", 79},
    {"dead_camera_2", "Dead Camera 2", 80},
    {"dead_camera_3", "Dead Camera 3", 81},
    {"dead_camera_4", "Dead Camera 4", 75},
    {"dead_camera_5", "Dead Camera 5", 76},
    {"dead_camera_6", "Dead Camera 6", 77},
    {"dead_camera_7", "Dead Camera 7", 71},
    {"dead_camera_8", "Dead Camera 8", 72},
    {"dead_camera_9", "Dead Camera 9", 73},
    {"dead_camera_dot", "Dead Camera .", 83},
    {"dead_camera_minus", "Dead Camera -", 74},
}};

// The slot index of each of the 47 fields, in declared order.
inline constexpr std::array<size_t, kHotkeyFieldCount> kHotkeyFieldSlots = [] {
  std::array<size_t, kHotkeyFieldCount> out{};
  size_t field = 0;
  for (size_t slot = 0; slot < kHotkeySlotCount; ++slot) {
    if (!is_reserved_slot(slot))
      out[field++] = slot;
  }
  return out;
}();

// The 47 field names in declared order.
inline constexpr std::array<std::string_view, kHotkeyFieldCount> kHotkeyFieldNames = [] {
  std::array<std::string_view, kHotkeyFieldCount> out{};
  for (size_t field = 0; field < kHotkeyFieldCount; ++field)
    out[field] = HOTKEY_SLOTS[kHotkeyFieldSlots[field]].name;
  return out;
}();

// One key the key-binding page can offer.
struct ScancodeLabel {
  uint32_t code;
  std::string_view label;
};

// The 99 keys, in ascending code order.
extern const std::array<ScancodeLabel, 99> SCANCODE_LABELS;

struct Hotkeys {
  // Every slot at its default from HOTKEY_SLOTS (the reserved ones 0).
  Hotkeys();

  // By HOTKEY_SLOTS index. Callers read and replace the record whole; only the migration sets
  // single slots.
  std::array<uint32_t, kHotkeySlotCount> slots;

  bool operator==(const Hotkeys&) const = default;
};

// Reads either form by the rules above: the fields given over the defaults, the reserved slots 0.
template <class Form>
Result<Hotkeys> hotkeys_from_fields(const Form& form, const typename Form::Value& value) {
  std::array<uint32_t, kHotkeyFieldCount> fields;
  for (size_t field = 0; field < kHotkeyFieldCount; ++field)
    fields[field] = HOTKEY_SLOTS[kHotkeyFieldSlots[field]].default_code;
  if (Result<void> read = read_u32_record(form, value, "Hotkeys", kHotkeyFieldNames, fields); !read)
    return fail(std::move(read.error()));
  Hotkeys out;
  for (size_t field = 0; field < kHotkeyFieldCount; ++field)
    out.slots[kHotkeyFieldSlots[field]] = fields[field];
  return out;
}

// The JSON form, compact: {"ver_id":3,"stunattack":30,...,"dead_camera_minus":74}.
std::string hotkeys_json(const Hotkeys& hotkeys);

// Reads the JSON form; with a Document's list of repeated keys, a field given twice fails.
// (The TOML form: hotkeys_from_toml in settings_toml.h.)
template <class J>
Result<Hotkeys> hotkeys_from_json(const J& value, const json::Duplicates* duplicates = nullptr) {
  return hotkeys_from_fields(JsonForm<J>{duplicates}, value);
}

}  // namespace qz::game_settings

// The JSON form as a typed value: read<Hotkeys>, parse_as<Hotkeys> and read_arg<Hotkeys>.
template <>
struct qz::json::Reader<qz::game_settings::Hotkeys> {
  template <class J>
  static Result<qz::game_settings::Hotkeys> read(const J& value, const Duplicates* duplicates) {
    return qz::game_settings::hotkeys_from_json(value, duplicates);
  }
};
