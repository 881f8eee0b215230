// For tests and benchmarks: small valid images and sounds of chosen content, the inputs that
// mod files are made of.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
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
