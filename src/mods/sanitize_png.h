// Re-encoding a mod's image from its pixels alone, so that only clean image data reaches the
// game whatever else the file held.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace qz::mods {

// Memory budget: one image's decoded pixels take at most 64 MiB, and the re-encoded file grows
// beside them (at worst about as large as the pixels, plus zlib's few hundred KiB). So an image
// of more than kMaxPngPixels pixels (width x height) is refused from its header, before any
// pixel data is read or any pixel buffer exists: at the widest layout (RGBA at 16 bits a
// channel, 8 bytes a pixel) that many pixels take the 64 MiB. 8,388,608 pixels is 4096x2048,
// more than any mod image needs; a file of a few hundred KiB that would decode to gigabytes is
// refused at once.
inline constexpr uint64_t kPngPixelBudgetBytes = 64ull << 20;
inline constexpr uint64_t kMaxPngPixels = kPngPixelBudgetBytes / 8;

// Decodes `bytes` as a PNG image (palette images to RGB or RGBA, grey below 8 bits to 8 bits, a
// transparency chunk to an alpha channel, interlacing undone; 16-bit channels stay 16-bit) and
// encodes the pixels anew in the same layout: grey, grey + alpha, RGB or RGBA at 8 or 16 bits,
// not interlaced, with zlib's fastest level and an adaptive filter per row, and with no ancillary
// chunk at all. Ancillary chunks of the input are not even decoded (no text or profile can
// inflate into memory). Failures: "Invalid PNG: {}" with the decoder's reason (not a PNG,
// damaged data), "Invalid PNG: {w}x{h} is {n} pixels, more than the limit of 8388608",
// "Failed to re-encode PNG: {}".
Result<std::vector<uint8_t>> sanitize_png(std::span<const uint8_t> bytes);

}  // namespace qz::mods
