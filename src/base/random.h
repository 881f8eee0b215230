// Random bytes from the kernel's generator (getrandom(2)), for nonces, keys and unique names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz {

// Fills `out` with random bytes. Retries when interrupted; if the system generator fails,
// the process ends (abort) rather than go on with predictable bytes.
void fill_random(std::span<uint8_t> out);

template <size_t N>
std::array<uint8_t, N> random_bytes() {
  std::array<uint8_t, N> out;
  fill_random(out);
  return out;
}

}  // namespace qz
