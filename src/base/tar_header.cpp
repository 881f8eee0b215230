/*
 * Sums the 512 bytes of a header twice over, as 0..255 and as -128..127, with the checksum field's
 * eight bytes counted as spaces (8 * 32 = 256) whatever they hold.
 */
#include "base/tar_header.h"

namespace qz::tar {

namespace {

bool in_checksum_field(size_t i) {
  return i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
}

}  // namespace

uint32_t unsigned_checksum(std::span<const uint8_t, kBlockSize> block) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kBlockSize; ++i)
    sum += in_checksum_field(i) ? uint32_t{' '} : block[i];
  return sum;
}

int32_t signed_checksum(std::span<const uint8_t, kBlockSize> block) {
  int32_t sum = 0;
  for (size_t i = 0; i < kBlockSize; ++i)
    sum += in_checksum_field(i) ? int32_t{' '} : static_cast<int8_t>(block[i]);
  return sum;
}

}  // namespace qz::tar
