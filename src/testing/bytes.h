// Text as bytes, for tests that feed byte interfaces from string literals.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qz::test {

// A copy of `text`'s bytes.
inline std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// `text`'s bytes in place, valid while `text` is.
inline std::span<const uint8_t> byte_view(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace qz::test
