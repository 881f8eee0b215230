// Re-encoding a mod's image from its pixels alone, so that only clean image data reaches the
// game whatever else the file held.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace qz::mods {

// Decoded pixel data above this many bytes is refused, judged from the image header before any
// pixel buffer exists: a small file cannot make the launcher allocate more.
inline constexpr uint64_t kMaxPngPixelBytes = 536'870'912;

// Decodes `bytes` as a PNG image (palette images to RGB or RGBA, grey below 8 bits to 8 bits, a
// transparency chunk to an alpha channel, interlacing undone; 16-bit channels stay 16-bit) and
// encodes the pixels anew in the same layout: grey, grey + alpha, RGB or RGBA at 8 or 16 bits,
// not interlaced, with zlib's fastest level and an adaptive filter per row, and with no ancillary
// chunk at all. Ancillary chunks of the input are not even decoded (no text or profile can
// inflate into memory). Failures: "Invalid PNG: {}" with the decoder's reason (not a PNG,
// damaged data, too large), "Failed to re-encode PNG: {}".
Result<std::vector<uint8_t>> sanitize_png(std::span<const uint8_t> bytes);

}  // namespace qz::mods
