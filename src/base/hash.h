// SHA-1 and SHA-256 digests on OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qz {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;

Sha1Digest sha1(std::span<const uint8_t> data);
Sha256Digest sha256(std::span<const uint8_t> data);
inline Sha256Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Lower-case hex of any byte span.
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace qz
