// Sanitises arbitrary bytes as a PNG image. What comes out must be a PNG that sanitises to
// itself: same layout, same pixels, nothing else to drop. Chunk CRCs are set right before the
// bytes go in (the decoder refuses a critical chunk with a wrong CRC, which would stop nearly
// every mutation at the first chunk); damaged CRCs are the unit tests' business.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mods/sanitize_png.h"

namespace {

void fix_crcs(std::vector<uint8_t>& png) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint64_t length =
        uint64_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (length > png.size() - at - 12)
      return;
    const uLong crc = ::crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4));
    uint8_t* out = png.data() + at + 8 + length;
    out[0] = static_cast<uint8_t>(crc >> 24);
    out[1] = static_cast<uint8_t>(crc >> 16);
    out[2] = static_cast<uint8_t>(crc >> 8);
    out[3] = static_cast<uint8_t>(crc);
    at += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> png(data, data + size);
  fix_crcs(png);
  auto once = qz::mods::sanitize_png(png);
  if (!once)
    return 0;
  auto twice = qz::mods::sanitize_png(*once);
  if (!twice || *twice != *once)
    std::abort();
  return 0;
}
