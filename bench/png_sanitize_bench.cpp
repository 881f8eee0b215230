// sanitize_png on mod-sized images beside PIL doing the same work: open, decode and save at
// compress_level=1 (timed inside Python, so its start-up does not count). The images are RGBA
// PNG files of about 2 MiB each (the size limit of one mod file), made by PIL from a pattern
// with noise in its low bits, so they compress about as well as real textures do. Both sides
// read the files from memory. Each figure is the best of the rounds, for all images together.
//
//   png_sanitize_bench [rounds]   (default 5)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mods/sanitize_png.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kImages = 8;

constexpr const char* kMakeImages = R"(
import os, sys
from PIL import Image
d, count = sys.argv[1], int(sys.argv[2])
w, h = 1024, 864
for n in range(count):
    noise = os.urandom(w * h * 4)
    data = bytes(((i >> 4) + (i >> 14) + n * 16) & 0xF0 | (r & 0x0F) for i, r in enumerate(noise))
    Image.frombytes('RGBA', (w, h), data).save('%s/image%d.png' % (d, n))
)";

// Prints the seconds of its best round over all images.
constexpr const char* kPilRounds = R"(
import io, sys, time
from PIL import Image
paths, rounds = sys.argv[3:], int(sys.argv[2])
files = [open(p, 'rb').read() for p in paths]
best = 1e9
for _ in range(rounds):
    start = time.perf_counter()
    for data in files:
        im = Image.open(io.BytesIO(data))
        im.load()
        im.save(io.BytesIO(), 'PNG', compress_level=1)
    best = min(best, time.perf_counter() - start)
print(best)
)";

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  qz::TempDir dir;
  std::ofstream(dir / "make.py") << kMakeImages;
  std::ofstream(dir / "pil.py") << kPilRounds;
  qz::test::run_or_throw(fmt::format("/usr/bin/python3 {} {} {}",
                                     qz::test::shell_quote(dir / "make.py"),
                                     qz::test::shell_quote(dir.path()), kImages));
  std::vector<std::vector<uint8_t>> images;
  std::string paths;
  size_t total_bytes = 0;
  for (int n = 0; n < kImages; ++n) {
    fs::path path = dir / fmt::format("image{}.png", n);
    images.push_back(qz::test::read_file_bytes(path));
    total_bytes += images.back().size();
    paths.append(" ").append(qz::test::shell_quote(path));
  }

  double best_ours = 1e9;
  size_t out_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    out_bytes = 0;
    Clock::time_point start = Clock::now();
    for (const auto& image : images) {
      auto out = qz::mods::sanitize_png(image);
      if (!out) {
        fmt::print(stderr, "{}\n", out.error());
        return 1;
      }
      out_bytes += out->size();
    }
    best_ours = std::min(best_ours, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::string pil = qz::test::output_of(fmt::format(
      "/usr/bin/python3 {} - {}{}", qz::test::shell_quote(dir / "pil.py"), rounds, paths));
  double best_pil = std::atof(pil.c_str());
  if (best_pil <= 0) {
    fmt::print(stderr, "PIL failed: {}\n", pil);
    return 1;
  }

  fmt::print("{} RGBA images of 1024x864, {:.1f} MiB of PNG in, best of {} rounds\n", kImages,
             static_cast<double>(total_bytes) / (1 << 20), rounds);
  fmt::print("{:<44} {:>8} {:>12}\n", "", "seconds", "ms / image");
  fmt::print("{:<44} {:>8.3f} {:>12.1f}\n", "sanitize_png", best_ours, best_ours * 1000 / kImages);
  fmt::print("{:<44} {:>8.3f} {:>12.1f}\n", "PIL open + save(compress_level=1)", best_pil,
             best_pil * 1000 / kImages);
  fmt::print("sanitize_png time / PIL time: {:.2f} ({:.1f} MiB out)\n", best_ours / best_pil,
             static_cast<double>(out_bytes) / (1 << 20));
  return 0;
}
