// The opener's address scope: which addresses "plugin:opener|open_url" may hand to the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz::framework {

// True when `url` matches one of the patterns, where '*' stands for any run of characters and
// every other character for itself (letter case counts).
bool url_in_scope(std::string_view url, const std::vector<std::string>& allow);

}  // namespace qz::framework
