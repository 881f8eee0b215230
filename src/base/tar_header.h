// The layout of a 512-byte tar header block, shared by the tar reader and writer: where each
// field lies and how the header checksum is summed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::tar {

inline constexpr size_t kBlockSize = 512;

// Offset and length of each header field used here.
struct Field {
  size_t offset;
  size_t length;
};
inline constexpr Field kName{0, 100};
inline constexpr Field kMode{100, 8};
inline constexpr Field kUid{108, 8};
inline constexpr Field kGid{116, 8};
inline constexpr Field kSize{124, 12};
inline constexpr Field kMtime{136, 12};
inline constexpr Field kChecksum{148, 8};
inline constexpr size_t kTypeFlag = 156;
// "ustar\0" + "00" (POSIX) or "ustar " + " \0" (GNU), magic and version together.
inline constexpr Field kMagicVersion{257, 8};
// POSIX only: the directory part of a long path, joined to the name with '/'.
inline constexpr Field kPrefix{345, 155};
// GNU sparse headers: set when extension blocks of sparse entries follow the header.
inline constexpr size_t kSparseIsExtended = 482;
// ... and in each extension block, after its 21 sparse entries.
inline constexpr size_t kSparseExtensionIsExtended = 504;

// The content of a header or content of `size` bytes rounded up to whole blocks.
constexpr uint64_t padded_size(uint64_t size) {
  return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
}

// The checksum of a header block: the sum of its bytes with the checksum field counted as eight
// spaces. Readers accept either sum; writers store the unsigned one.
uint32_t unsigned_checksum(std::span<const uint8_t, kBlockSize> block);
int32_t signed_checksum(std::span<const uint8_t, kBlockSize> block);

}  // namespace qz::tar
