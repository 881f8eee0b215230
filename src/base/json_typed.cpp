/*
 * Builds a 128-bit unsigned integer digit by digit, giving nothing on empty, non-digit or
 * overflowing input.
 */
#include "base/json_typed.h"

namespace qz::json {

std::optional<unsigned __int128> decimal_u128(std::string_view digits) {
  if (digits.empty())
    return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    // For 2^128 the multiplication still fits and adding the last 6 overflows.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

}  // namespace qz::json
