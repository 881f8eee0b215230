// Matching of address and label patterns where '*' stands for any run of characters.
#pragma once

#include <string_view>

namespace qz {

// Whether `text` matches `pattern`: '*' stands for any run of characters (none included) and
// every other character for itself, letter case counting. Backtracks to the last '*' only, so
// it is linear in practice.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace qz
