// Comparisons that fold only the ASCII letters, whatever the locale: for protocol tokens (HTTP
// header names) and for names whose other characters must match exactly.
#pragma once

#include <algorithm>
#include <string_view>

namespace qz {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal lengths, and equal bytes once 'A' to 'Z' are read as 'a' to 'z'.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace qz
