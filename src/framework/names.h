// The names the framework accepts for window labels and event names.
#pragma once

#include <string_view>

namespace qz::framework {

// Non-empty, and only letters, digits, '-', '/', ':' and '_'.
bool is_valid_name(std::string_view name);

}  // namespace qz::framework
