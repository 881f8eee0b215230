// The old key-binding file "hotkeys.txt": a number a line, the n-th number (counting from 0)
// the code of slot n of HOTKEY_SLOTS. Lines end at LF. A line gives the last maximal run of the
// ASCII digits 0-9 in it, whatever stands around it ("stunattack=30" gives 30, "31; comment" 31,
// "upper 032" 32), read as a decimal number with any leading zeros. A line without a digit, or
// whose last run is above 4294967295, gives none (an earlier run of the line is not tried), and
// takes no slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace qz::game_settings {

// The number of the first line from `pos` on that gives one, and where the line after it starts;
// none when no line from there gives a number.
std::optional<std::pair<uint32_t, size_t>> next_hotkeys_txt_number(std::string_view text,
                                                                   size_t pos);

}  // namespace qz::game_settings
