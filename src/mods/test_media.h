// For tests and benchmarks: small valid images and sounds of chosen content, the inputs that
// mod files are made of.
#pragma once

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qz::test {

// `pixels` (RGBA, row by row) as libpng writes them.
inline std::vector<uint8_t> encode_rgba_png(uint32_t width,
                                            uint32_t height,
                                            const std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  out.resize(size);
  return out;
}

// An RGBA image of `width` x `height` whose pixels depend on `seed`, as libpng writes it.
inline std::vector<uint8_t> make_png(uint32_t width, uint32_t height, uint8_t seed) {
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i * 7 + seed * 31u);
  return encode_rgba_png(width, height, pixels);
}

// An RGBA image of `width` x `height` that compresses about as well as a real texture: a smooth
// pattern with random low bits (`noise_bits` of every byte) drawn from `seed`. 556 x 556 with 6
// noise bits is a file of about 1 MiB.
inline std::vector<uint8_t> make_noisy_png(uint32_t width,
                                           uint32_t height,
                                           int noise_bits,
                                           uint32_t seed) {
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  const unsigned noise_mask = (1u << noise_bits) - 1;
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;  // a linear congruential generator is noise enough
    pixels[i] =
        static_cast<uint8_t>((((i >> 6) + (i >> 14)) & ~noise_mask) | ((state >> 24) & noise_mask));
  }
  return encode_rgba_png(width, height, pixels);
}

// An RGBA image of `width` x `height` at `depth` (8 or 16) bits a channel whose first `noisy_rows`
// rows are noise and the rest zero, compressed by zlib at its best level a row at a time, so the
// image is never held whole. 16384 x 8192 at 8 bits with no noise is a file of about 520 KB that
// decodes to 512 MiB.
inline std::vector<uint8_t> make_sparse_png(uint32_t width,
                                            uint32_t height,
                                            int depth,
                                            uint32_t noisy_rows) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](std::string_view type, const std::vector<uint8_t>& data) {
    auto be32 = [&](uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
    };
    be32(static_cast<uint32_t>(data.size()));
    const size_t typed = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    be32(static_cast<uint32_t>(
        ::crc32(0, out.data() + typed, static_cast<uInt>(out.size() - typed))));
  };
  std::vector<uint8_t> header;
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      header.push_back(static_cast<uint8_t>(v >> shift));
  header.insert(header.end(), {static_cast<uint8_t>(depth), 6, 0, 0, 0});
  chunk("IHDR", header);

  std::vector<uint8_t> row(1 + size_t{width} * 4 * static_cast<size_t>(depth / 8));
  std::vector<uint8_t> deflated, buffer(1 << 16);
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK)
    throw std::runtime_error("deflateInit failed");
  uint32_t state = 12345;
  for (uint32_t y = 0; y <= height; ++y) {
    if (y < noisy_rows) {
      for (size_t i = 1; i < row.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        row[i] = static_cast<uint8_t>(state >> 24);
      }
    } else {
      std::fill(row.begin(), row.end(), 0);
    }
    z.next_in = row.data();
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      deflated.insert(deflated.end(), buffer.data(), z.next_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", deflated);
  chunk("IEND", {});
  return out;
}

// A 16-bit mono PCM sound of `samples` samples whose values depend on `seed`: 44 header bytes
// and 2 bytes a sample.
inline std::vector<uint8_t> make_wav(size_t samples, int seed = 0) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  auto tag = [&](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  const uint32_t data_size = static_cast<uint32_t>(samples * 2);
  out.reserve(44 + data_size);
  tag("RIFF");
  put(36 + data_size, 4);
  tag("WAVEfmt ");
  put(16, 4);
  put(1, 2);      // PCM
  put(1, 2);      // mono
  put(22050, 4);  // samples a second
  put(44100, 4);  // bytes a second
  put(2, 2);      // bytes a frame
  put(16, 2);     // bits a sample
  tag("data");
  put(data_size, 4);
  for (size_t i = 0; i < samples; ++i)
    put((i * 37 + static_cast<size_t>(seed) * 101) & 0xFFFF, 2);
  return out;
}

}  // namespace qz::test
