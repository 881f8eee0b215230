// Draws the launcher's icon at build time, at any size, from a few shapes: a rounded tile in
// the pages' deep blues with a bright rim, a "Q" (a ring crossed by its tail) in their bright
// blue, and a pale spark at its centre. Each pixel is the average of 8 x 8 samples, so the edges
// are smooth at every size.
//   qz_draw_icon <icon source out> <folder for the PNGs>
// writes a C++ source defining the default window icon (32 x 32, 8-bit RGBA, rows from top to
// bottom) and the 256 x 256 PNG (config/app_icon.h), and one PNG for each packaging size,
// "<size>x<size>.png", into the folder.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/app_icon.h"

namespace {

using qz::config::kWindowIconSize;

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba colour(uint32_t rgb, double alpha = 1.0) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

// Signed distances (negative inside) in the unit square, y growing downwards.
double rounded_square(double x, double y, double half, double radius) {
  double qx = std::abs(x - 0.5) - half + radius, qy = std::abs(y - 0.5) - half + radius;
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double ring(double x, double y, double cx, double cy, double radius, double width) {
  return std::abs(std::hypot(x - cx, y - cy) - radius) - width / 2;
}

double capsule(double x, double y, double ax, double ay, double bx, double by, double radius) {
  double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - t * dx, py - t * dy) - radius;
}

double diamond(double x, double y, double cx, double cy, double size) {
  return (std::abs(x - cx) + std::abs(y - cy) - size) / std::sqrt(2.0);
}

// The artwork at one point: what covers it, from the back to the front.
Rgba sample(double x, double y) {
  Rgba out{0, 0, 0, 0};
  if (rounded_square(x, y, 0.47, 0.17) > 0)
    return out;
  const Rgba top = colour(0x00508c), bottom = colour(0x001626);
  double t = std::clamp((y - 0.03) / 0.94, 0.0, 1.0);
  out = {top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
         top.b + (bottom.b - top.b) * t, 1.0};
  if (rounded_square(x, y, 0.47, 0.17) > -0.025)
    out = colour(0x7cc4ff);  // the tile's bright rim
  if (ring(x, y, 0.5, 0.47, 0.235, 0.1) <= 0 || capsule(x, y, 0.61, 0.6, 0.78, 0.78, 0.055) <= 0)
    out = colour(0x43aeff);
  if (diamond(x, y, 0.5, 0.47, 0.075) <= 0)
    out = colour(0xdcf0ff);
  return out;
}

// The artwork at `size` x `size` pixels, straight (not premultiplied) RGBA.
std::vector<uint8_t> draw(int size) {
  constexpr int kSamples = 8;
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Rgba c = sample((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      uint8_t* out = &pixels[(static_cast<size_t>(py) * size + px) * 4];
      auto byte = [](double v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      };
      out[0] = a > 0 ? byte(r / a) : 0;
      out[1] = a > 0 ? byte(g / a) : 0;
      out[2] = a > 0 ? byte(b / a) : 0;
      out[3] = byte(a / (kSamples * kSamples));
    }
  }
  return pixels;
}

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& pixels, int size) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y)
    png_write_row(png, const_cast<png_bytep>(&pixels[static_cast<size_t>(y) * size * 4]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string byte_list(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += std::to_string(bytes[i]);
    out += (i + 1) % 24 == 0 ? ",\n" : ",";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <icon source out> <folder for the PNGs>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path source = argv[1], folder = argv[2];
  std::filesystem::create_directories(folder);
  std::vector<uint8_t> largest;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    std::vector<uint8_t> png = encode_png(draw(size), size);
    if (png.empty()) {
      std::fprintf(stderr, "cannot encode the %d px icon\n", size);
      return 1;
    }
    std::ofstream(folder / (std::to_string(size) + "x" + std::to_string(size) + ".png"),
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (size == 256)
      largest = std::move(png);
  }
  std::ofstream out(source);
  out << "// Generated by tools/draw_icon.cpp.\n#include \"config/app_icon.h\"\n\n"
         "namespace qz::config {\nnamespace {\n\n"
         "constexpr uint8_t kWindowIcon[] = {\n"
      << byte_list(draw(static_cast<int>(kWindowIconSize)))
      << "};\n\nconstexpr uint8_t kIconPng[] = {\n"
      << byte_list(largest)
      << "};\n\n}  // namespace\n\n"
         "std::span<const uint8_t, kWindowIconSize * kWindowIconSize * 4> default_window_icon() "
         "{\n  return kWindowIcon;\n}\n\n"
         "std::span<const uint8_t> app_icon_png() {\n  return kIconPng;\n}\n\n"
         "}  // namespace qz::config\n";
  return out ? 0 : 1;
}
