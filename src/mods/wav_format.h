// Numbers of the WAVE format that the reader and the writer share.
#pragma once

#include <array>
#include <cstdint>

namespace qz::mods {

inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatFloat = 3;
inline constexpr uint16_t kFormatExtensible = 0xFFFE;

// Sizes of the "fmt " chunk's body: plain, and WAVE_FORMAT_EXTENSIBLE with its 22-byte extension.
inline constexpr uint32_t kPlainFmtSize = 16;
inline constexpr uint32_t kExtensibleFmtSize = 40;
inline constexpr uint16_t kExtensionSize = 22;

// An extensible sub-format GUID is the format tag as two little-endian bytes, then these.
inline constexpr std::array<uint8_t, 14> kSubFormatTail = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace qz::mods
