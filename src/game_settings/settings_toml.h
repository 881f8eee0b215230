// The settings file's TOML text: reading it into `Settings` and writing `Settings` as it.
//
// Reading takes the bytes of a file. They must be UTF-8 (a leading byte-order mark is skipped)
// and TOML 1.0 as toml++ reads it, with two bounds of its own: integers must fit signed 64 bits,
// and the tree may be at most kMaxTomlDepth deep (toml_depth.h). Then, from the root table:
// - each of "game", "hotkeys", "registry" and "raw_settings" may be missing and then takes its
//   part of the default `Settings`; other top-level keys are ignored;
// - "game" and "hotkeys" are read by the rules of u32_record.h (a table, or an array in field
//   order whose elements past the last field are not looked at);
// - "registry" is a table of integers (kept to their low 32 bits) and strings;
// - "raw_settings" is a table of tables of integers.
// Any failure makes the whole text unreadable: nothing of it is used. The failure texts name the
// part, as "game: invalid value: integer `-1`, expected u32"; they are for tests and tools, the
// file reader gives none.
//
// Writing gives the canonical layout, which reads back to the same `Settings`:
//   [game]            the 7 fields in declared order, "key = value" a line
//   [hotkeys]         the 47 fields in declared order (never the reserved slots)
//   [registry]        its entries in key order; written also when empty
//   [raw_settings.<section>]   one table a section in section order, only when there are any
// with one blank line between tables, LF line ends and one final LF. A key is bare when it is
// non-empty and only A-Z a-z 0-9 _ -, else a basic string. Strings escape " and \, use \b \t \n
// \f \r, write the other controls and U+007F as \u00XX (upper-case hex) and the rest as UTF-8.
// Texts in `Settings` must be UTF-8, as every reader of them gives them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "game_settings/hotkeys.h"
#include "game_settings/settings.h"

namespace qz::game_settings {

// The settings of a settings file's bytes.
Result<Settings> settings_from_toml(std::string_view bytes);

// The key bindings of a TOML document whose root table holds the 47 fields (the old
// "hotkeys.toml"), by the same rules as the [hotkeys] table.
Result<Hotkeys> hotkeys_from_toml(std::string_view bytes);

// The canonical TOML text of `settings`.
std::string settings_to_toml(const Settings& settings);

}  // namespace qz::game_settings
