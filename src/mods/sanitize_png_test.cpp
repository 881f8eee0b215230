#include "mods/sanitize_png.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mods/test_media.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::mods {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::output_of;
using test::run_or_throw;
using test::shell_quote;

// Debian's Python, which has PIL, and ImageMagick's own programs.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kCompare = "/usr/bin/compare";

// Makes the PIL inputs in the directory given as its argument: 23x17 pixels, so rows are of
// odd length, each with a pattern that uses every colour or level it has.
constexpr const char* kMakeInputs = R"(
import io, struct, sys
from PIL import Image, ImageCms, PngImagePlugin
d = sys.argv[1]
W, H = 23, 17
def pattern(mode, f):
    im = Image.new(mode, (W, H))
    im.putdata([f(x, y) for y in range(H) for x in range(W)])
    return im
p = pattern('P', lambda x, y: (x * 3 + y * 5) % 16)
p.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 53) % 256)])
p.save(d + '/palette.png')
p.save(d + '/palette_trns.png', transparency=bytes((i * 17) % 256 for i in range(16)))
pattern('1', lambda x, y: 255 if (x ^ y) & 1 else 0).save(d + '/grey1.png')
pattern('L', lambda x, y: (x * 11 + y * 7) % 256).save(d + '/grey_trns.png', transparency=77)
pattern('RGB', lambda x, y: (x * 11 % 256, y * 15 % 256, 40 + (x + y) % 3)).save(
    d + '/rgb_trns.png', transparency=(11, 15, 42))
info = PngImagePlugin.PngInfo()
info.add_text('Comment', 'plain text')
info.add_text('Zipped', 'compressed text ' * 50, zip=True)
info.add_itxt('Intl', 'international text', lang='en', tkey='Intl')
info.add(b'gAMA', struct.pack('>I', 45455))
info.add(b'tIME', struct.pack('>HBBBBB', 2024, 1, 2, 3, 4, 5))
profile = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
pattern('RGBA', lambda x, y: (x * 11 % 256, y * 15 % 256, (x * y) % 256, (x + y) * 5 % 256)).save(
    d + '/chunks.png', pnginfo=info, icc_profile=profile)
)";

// Passes when the output holds the input's pixels as PIL decodes them, the input converted to
// the layout the output has (PIL's mode name given as the third argument).
constexpr const char* kSamePixels = R"(
import sys
from PIL import Image
src, out, mode = sys.argv[1:4]
a, b = Image.open(src), Image.open(out)
a.load(); b.load()
if b.mode != mode:
    sys.exit('output mode %s, expected %s' % (b.mode, mode))
if a.mode != mode:
    a = a.convert(mode)
if a.tobytes() != b.tobytes():
    sys.exit('pixels differ')
)";

struct PngCheck {
  std::vector<std::string> chunks;
  std::string header;  // pngcheck's line about the IHDR: size, layout, interlacing
  bool ok = false;
};

PngCheck pngcheck(const fs::path& file) {
  PngCheck check;
  std::istringstream lines(output_of("pngcheck -v " + shell_quote(file)));
  bool after_ihdr = false;
  for (std::string line; std::getline(lines, line);) {
    if (after_ihdr)
      check.header = line.substr(line.find_first_not_of(' '));
    after_ihdr = false;
    if (line.starts_with("  chunk ")) {
      check.chunks.push_back(line.substr(8, 4));
      after_ihdr = check.chunks.back() == "IHDR";
    }
    if (line.starts_with("No errors detected"))
      check.ok = true;
  }
  return check;
}

TEST(SanitizePng, KeepsThePixelsInTheirLayoutAndDropsEveryOtherChunk) {
  TempDir dir;
  std::ofstream(dir / "make.py") << kMakeInputs;
  std::ofstream(dir / "same.py") << kSamePixels;
  run_or_throw(std::string(kPython) + " " + shell_quote(dir / "make.py") + " " +
               shell_quote(dir.path()));
  auto magick = [&](std::string args, std::string name) {
    run_or_throw(fmt::format("{} -size 23x17 {} png:{}", kConvert, args, shell_quote(dir / name)));
  };
  const std::string gradient = "gradient:red-blue";
  const std::string alpha =
      "\\( -size 23x17 gradient:white-black \\) -alpha off -compose CopyOpacity -composite";
  magick("gradient: -colorspace Gray -depth 2 -define png:bit-depth=2 -define png:color-type=0",
         "grey2.png");
  magick("gradient: -colorspace Gray -depth 4 -define png:bit-depth=4 -define png:color-type=0",
         "grey4.png");
  magick("gradient: -colorspace Gray -depth 16 -define png:color-type=0", "grey16.png");
  magick("gradient: -colorspace Gray " + alpha + " -depth 16 -define png:color-type=4",
         "grey_alpha16.png");
  magick(gradient + " -depth 16 -define png:color-type=2", "rgb16.png");
  magick(gradient + " " + alpha + " -depth 16 -define png:color-type=6", "rgba16.png");
  magick(gradient + " -depth 8 -interlace PNG -define png:color-type=2", "interlaced.png");
  magick("gradient: -colorspace Gray -depth 16 -interlace PNG -define png:color-type=0",
         "interlaced_grey16.png");

  struct Case {
    std::string input;
    std::string input_layout;   // as pngcheck describes the input and ...
    std::string output_layout;  // ... the output, after "23 x 17 image, "
    std::string pil_mode;       // what PIL makes of the output
  };
  const std::vector<Case> cases = {
      {"palette.png", "4-bit palette", "24-bit RGB", "RGB"},
      {"palette_trns.png", "4-bit palette", "32-bit RGB+alpha", "RGBA"},
      {"grey1.png", "1-bit grayscale", "8-bit grayscale", "L"},
      {"grey2.png", "2-bit grayscale", "8-bit grayscale", "L"},
      {"grey4.png", "4-bit grayscale", "8-bit grayscale", "L"},
      {"grey_trns.png", "8-bit grayscale", "16-bit grayscale+alpha", "LA"},
      {"rgb_trns.png", "24-bit RGB", "32-bit RGB+alpha", "RGBA"},
      // PIL reads 16-bit grey as 32-bit integers, and other 16-bit layouts at 8 bits.
      {"grey16.png", "16-bit grayscale", "16-bit grayscale", "I"},
      {"grey_alpha16.png", "32-bit grayscale+alpha", "32-bit grayscale+alpha", "RGBA"},
      {"rgb16.png", "48-bit RGB", "48-bit RGB", "RGB"},
      {"rgba16.png", "64-bit RGB+alpha", "64-bit RGB+alpha", "RGBA"},
      {"interlaced.png", "24-bit RGB, interlaced", "24-bit RGB", "RGB"},
      {"interlaced_grey16.png", "16-bit grayscale, interlaced", "16-bit grayscale", "I"},
      {"chunks.png", "32-bit RGB+alpha", "32-bit RGB+alpha", "RGBA"},
  };
  auto layout = [](std::string text) {
    return "23 x 17 image, " + text + (text.ends_with("interlaced") ? "" : ", non-interlaced");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path in = dir / c.input, out = dir / ("out_" + c.input);
    auto sanitized = sanitize_png(test::read_file_bytes(in));
    ASSERT_TRUE(sanitized) << sanitized.error();
    test::write_file(out, *sanitized);

    ASSERT_EQ(pngcheck(in).header, layout(c.input_layout));
    PngCheck check = pngcheck(out);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.header, layout(c.output_layout));
    ASSERT_GE(check.chunks.size(), 3u);
    EXPECT_EQ(check.chunks.front(), "IHDR");
    EXPECT_EQ(check.chunks.back(), "IEND");
    for (size_t i = 1; i + 1 < check.chunks.size(); ++i)
      EXPECT_EQ(check.chunks[i], "IDAT");

    run_or_throw(fmt::format("{} {} {} {} {}", kPython, shell_quote(dir / "same.py"),
                             shell_quote(in), shell_quote(out), shell_quote(c.pil_mode)));
    // PIL reads 16-bit colour at 8 bits; ImageMagick compares all 16.
    EXPECT_EQ(output_of(fmt::format("{} -metric AE {} {} null: 2>&1", kCompare, shell_quote(in),
                                    shell_quote(out))),
              "0");
  }
}

std::string error_of(const Result<Bytes>& result) {
  return result ? "(no failure)" : result.error();
}

Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out = be32(static_cast<uint32_t>(data.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  Bytes crc =
      be32(static_cast<uint32_t>(::crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  out.insert(out.end(), crc.begin(), crc.end());
  return out;
}

Bytes ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type) {
  Bytes data = be32(width);
  Bytes h = be32(height);
  data.insert(data.end(), h.begin(), h.end());
  data.insert(data.end(), {depth, color_type, 0, 0, 0});
  return png_chunk("IHDR", data);
}

Bytes deflated(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(::compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

Bytes png_file(std::initializer_list<Bytes> chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& c : chunks)
    out.insert(out.end(), c.begin(), c.end());
  return out;
}

// A 2x2 RGB image: each row is a filter byte and six samples.
Bytes small_png(std::initializer_list<Bytes> extra_chunks = {}) {
  Bytes rows = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
  Bytes file = png_file({ihdr(2, 2, 8, 2)});
  for (const Bytes& c : extra_chunks)
    file.insert(file.end(), c.begin(), c.end());
  Bytes tail = png_file({png_chunk("IDAT", deflated(rows)), png_chunk("IEND", {})});
  file.insert(file.end(), tail.begin() + 8, tail.end());
  return file;
}

TEST(SanitizePng, RefusesDamagedAndOversizedImages) {
  const Bytes tiny_idat = png_chunk("IDAT", deflated(Bytes(16, 0)));
  const Bytes iend = png_chunk("IEND", {});
  Bytes bad_crc = small_png();
  bad_crc[8 + 8 + 13] ^= 0xFF;  // the IHDR's CRC
  const Bytes whole = small_png();
  struct Case {
    std::string name;
    Bytes png;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"30000x30000 RGBA16 with a tiny IDAT",
       png_file({ihdr(30000, 30000, 16, 6), tiny_idat, iend}),
       "Invalid PNG: 30000x30000 is 900000000 pixels, more than the limit of 8388608"},
      {"one row over the limit", png_file({ihdr(4096, 2049, 16, 6), tiny_idat, iend}),
       "Invalid PNG: 4096x2049 is 8392704 pixels, more than the limit of 8388608"},
      {"pixels are counted, not bytes: a 1-bit grey image",
       png_file({ihdr(4097, 2048, 1, 0), tiny_idat, iend}),
       "Invalid PNG: 4097x2048 is 8390656 pixels, more than the limit of 8388608"},
      {"a palette image",
       png_file({ihdr(16384, 16384, 1, 3), png_chunk("PLTE", Bytes(6, 9)), tiny_idat, iend}),
       "Invalid PNG: 16384x16384 is 268435456 pixels, more than the limit of 8388608"},
      {"bad IHDR CRC", bad_crc, "Invalid PNG: IHDR: CRC error"},
      {"JPEG bytes", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1},
       "Invalid PNG: Not a PNG file"},
      {"a WAV file", Bytes{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'},
       "Invalid PNG: Not a PNG file"},
      {"empty", {}, "Invalid PNG: the file ends early"},
      {"cut inside the IDAT", Bytes(whole.begin(), whole.end() - 16),
       "Invalid PNG: the file ends early"},
      {"no IDAT", png_file({ihdr(2, 2, 8, 2), iend}), "Invalid PNG: IEND: out of place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(sanitize_png(c.png)), c.error);
  }
}

TEST(SanitizePng, ImageAtTheSizeLimitGetsPastTheCheck) {
  // 4096x2048 is exactly the limit: allowed, so only the missing data stops it.
  EXPECT_EQ(error_of(sanitize_png(
                png_file({ihdr(4096, 2048, 16, 6), png_chunk("IDAT", deflated(Bytes(16, 0))),
                          png_chunk("IEND", {})}))),
            "Invalid PNG: Not enough image data");
  // And a whole image of that size, at the widest layout (64 MiB decoded), comes out whole.
  const Bytes at_limit = test::make_sparse_png(4096, 2048, 16, 2);
  auto out = sanitize_png(at_limit);
  ASSERT_TRUE(out) << out.error();
  TempDir dir;
  test::write_file(dir / "out.png", *out);
  const PngCheck check = pngcheck(dir / "out.png");
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.header, "4096 x 2048 image, 64-bit RGB+alpha, non-interlaced");
}

// What sanitize_png() answers for `png`, and how far it raised the peak of resident memory, in
// bytes: run in a child process of its own, whose peak starts at what it holds when forked.
struct Measured {
  std::string answer;
  long long peak_growth;
};
Measured measure_in_child(const Bytes& png) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const std::string answer = error_of(sanitize_png(png));
    ::getrusage(RUSAGE_SELF, &after);
    const std::string report =
        std::to_string((after.ru_maxrss - before.ru_maxrss) * 1024LL) + "\n" + answer;
    [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t line = report.find('\n');
  if (line == std::string::npos)
    return {"<no report>", -1};
  return {report.substr(line + 1), std::stoll(report.substr(0, line))};
}

TEST(SanitizePng, ABombIsRefusedFromItsHeaderWithinTheMemoryBudget) {
  // About 520 KB that would decode to 512 MiB.
  const Bytes bomb = test::make_sparse_png(16384, 8192, 8, 0);
  ASSERT_LT(bomb.size(), 540'000u);
  const Measured bombed = measure_in_child(bomb);
  EXPECT_EQ(bombed.answer,
            "Invalid PNG: 16384x8192 is 134217728 pixels, more than the limit of 8388608");
  EXPECT_LT(bombed.peak_growth, 100ll << 20);
  EXPECT_GE(bombed.peak_growth, 0);

  // The measure sees a decode: an image at the limit raises the peak by its pixels.
  const Measured decoded = measure_in_child(test::make_sparse_png(4096, 2048, 16, 0));
  EXPECT_EQ(decoded.answer, "(no failure)");
  EXPECT_GE(decoded.peak_growth, 60ll << 20);
}

TEST(SanitizePng, PassesOverATextBombWithoutInflatingIt) {
  // A zTXt chunk that inflates to 64 MiB, built without holding that much.
  Bytes compressed;
  {
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    Bytes zeros(1 << 20, 0), buffer(1 << 16);
    for (int i = 0; i <= 64; ++i) {
      z.next_in = zeros.data();
      z.avail_in = i < 64 ? static_cast<uInt>(zeros.size()) : 0;
      int flush = i < 64 ? Z_NO_FLUSH : Z_FINISH;
      do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, flush);
        compressed.insert(compressed.end(), buffer.data(), z.next_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
  }
  Bytes text = {'b', 'o', 'm', 'b', 0, 0};
  text.insert(text.end(), compressed.begin(), compressed.end());
  auto out = sanitize_png(small_png({png_chunk("zTXt", text)}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, *sanitize_png(small_png()));
}

}  // namespace
}  // namespace qz::mods
