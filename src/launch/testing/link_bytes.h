// For the game link's tests: bytes from hex digits and back, and the shapes of game plaintexts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/hex.h"

namespace qz::launch::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0)
    throw std::invalid_argument("odd number of hex digits");
  Bytes out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit_value(hex[i]);
    const int low = hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0)
      throw std::invalid_argument("not a hex digit");
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return out;
}

inline std::string hex(const Bytes& bytes) {
  return to_hex(bytes);
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A u64 little-endian byte count.
inline Bytes count_of(uint64_t n) {
  Bytes out;
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  return out;
}

// A text as the link encodes it.
inline Bytes text_of(std::string_view text) {
  return count_of(text.size()) + Bytes(text.begin(), text.end());
}

// The fixed fields of a PlayerState: mode 4, room 0x1234, extra 7, playing, in a room, party of 3.
inline Bytes player_fixed_fields() {
  return {4, 0x34, 0x12, 7, 0, 1, 1, 3};
}

}  // namespace qz::launch::testing
