#include "mods/sanitize_wav.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mods/wav_writer.h"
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

void append(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append_le(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t u32_at(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// "RIFF", a length, "WAVE", then the given chunks as they are.
Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes out;
  append(out, "RIFF");
  size_t total = 4;
  for (const Bytes& c : chunks)
    total += c.size();
  append_le(out, total, 4);
  append(out, "WAVE");
  for (const Bytes& c : chunks)
    out.insert(out.end(), c.begin(), c.end());
  return out;
}

// A chunk with a declared length of its own choosing.
Bytes chunk(std::string_view id, const Bytes& body, std::optional<uint32_t> declared = {}) {
  Bytes out;
  append(out, id);
  append_le(out, declared.value_or(static_cast<uint32_t>(body.size())), 4);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 == 1)
    out.push_back(0);
  return out;
}

// A plain "fmt " body.
Bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes out;
  const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  append_le(out, tag, 2);
  append_le(out, channels, 2);
  append_le(out, rate, 4);
  append_le(out, uint64_t{rate} * align, 4);
  append_le(out, align, 2);
  append_le(out, bits, 2);
  return out;
}

// An extensible "fmt " body: container and valid bits, a sub-format code (1 PCM, 3 float).
Bytes extensible_body(uint16_t channels, uint16_t container, uint16_t valid, uint16_t sub_format) {
  Bytes out = fmt_body(0xFFFE, channels, 8000, container);
  append_le(out, 22, 2);
  append_le(out, valid, 2);
  append_le(out, 0x3, 4);
  append_le(out, sub_format, 2);
  for (uint8_t b :
       {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
    out.push_back(b);
  return out;
}

Bytes samples16(std::initializer_list<int16_t> values) {
  Bytes out;
  for (int16_t v : values)
    append_le(out, static_cast<uint16_t>(v), 2);
  return out;
}

// The chunk ids of a RIFF file, in order.
std::vector<std::string> chunk_ids(const Bytes& wav) {
  std::vector<std::string> ids;
  for (size_t at = 12; at + 8 <= wav.size();) {
    ids.emplace_back(reinterpret_cast<const char*>(wav.data()) + at, 4);
    uint32_t length = u32_at(wav, at + 4);
    at += 8 + length + (length & 1);
  }
  return ids;
}

// The file with a LIST chunk of odd length and a fact chunk put in before its "data" chunk.
Bytes with_extra_chunks(const Bytes& wav) {
  size_t at = 12;
  while (std::memcmp(wav.data() + at, "data", 4) != 0)
    at += 8 + u32_at(wav, at + 4) + (u32_at(wav, at + 4) & 1);
  Bytes extra = chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
  Bytes fact = chunk("fact", Bytes{1, 0, 0, 0});
  extra.insert(extra.end(), fact.begin(), fact.end());
  Bytes out(wav.begin(), wav.begin() + static_cast<ptrdiff_t>(at));
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), wav.begin() + static_cast<ptrdiff_t>(at), wav.end());
  uint32_t riff_length = static_cast<uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &riff_length, 4);
  return out;
}

// The chunks that sndfile-info lists: its lines "{id} : {length}" between "WAVE" and "End".
std::vector<std::string> sndfile_chunks(const std::string& info) {
  std::vector<std::string> ids;
  std::istringstream lines(info);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "WAVE" || line == "End") {
      inside = line == "WAVE";
    } else if (inside && !line.empty() && line[0] != ' ' && line[0] != '*') {
      ids.push_back(line.substr(0, line.find_first_of(" :")));
    }
  }
  return ids;
}

TEST(SanitizeWav, RewritesWhatSoxWritesAndPeersReadIt) {
  struct Case {
    std::string name;
    std::string sox_format;              // sox's options for the input file
    std::vector<std::string> fmt_lines;  // expected in sndfile-info's view of our output
    std::string encoding;                // as `sox --i` names it
    std::string sox_warning = {};
  };
  // sox says this of every float file whose fmt chunk is not its own 18-byte form (files that
  // libsndfile writes get it too).
  const std::string float_warning =
      "sox WARN wav: wave header missing extended part of fmt chunk\n";
  const std::vector<Case> cases = {
      {"mono 16-bit keeps the 16-byte fmt chunk",
       "-c 1 -b 16",
       {"fmt  : 16", "Format        : 0x1 => WAVE_FORMAT_PCM", "Bit Width     : 16"},
       "16-bit Signed Integer PCM"},
      {"stereo 8-bit keeps the 16-byte fmt chunk",
       "-c 2 -b 8 -e unsigned",
       {"fmt  : 16", "Format        : 0x1 => WAVE_FORMAT_PCM", "Bit Width     : 8"},
       "8-bit Unsigned Integer PCM"},
      {"24-bit mono becomes extensible",
       "-c 1 -b 24",
       {"fmt  : 40", "Format        : 0xFFFE => WAVE_FORMAT_EXTENSIBLE", "Bit Width     : 24",
        "Valid Bits    : 24", "Channel Mask  : 0x1 ", "format : pcm"},
       "24-bit Signed Integer PCM"},
      {"six channels set six mask bits",
       "-c 6 -b 16",
       {"fmt  : 40", "Channels      : 6", "Valid Bits    : 16", "Channel Mask  : 0x3F ",
        "format : pcm"},
       "16-bit Signed Integer PCM"},
      {"32-bit stereo integers become extensible",
       "-c 2 -b 32",
       {"fmt  : 40", "Bit Width     : 32", "Valid Bits    : 32", "Channel Mask  : 0x3 ",
        "format : pcm"},
       "32-bit Signed Integer PCM"},
      {"float32 stereo becomes extensible float",
       "-c 2 -b 32 -e floating-point",
       {"fmt  : 40", "Bit Width     : 32", "Channel Mask  : 0x3 ", "format : IEEE float"},
       "32-bit Floating Point PCM",
       float_warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path made = dir / "made.wav", in = dir / "in.wav", out = dir / "out.wav";
    run_or_throw("sox -n -r 22050 " + c.sox_format + " " + shell_quote(made) +
                 " synth 0.05 sine 440 sine 660");
    test::write_file(in, with_extra_chunks(test::read_file_bytes(made)));
    auto sanitized = sanitize_wav(test::read_file_bytes(in));
    ASSERT_TRUE(sanitized) << sanitized.error();
    test::write_file(out, *sanitized);

    EXPECT_EQ(chunk_ids(*sanitized), (std::vector<std::string>{"fmt ", "data"}));
    std::string info = output_of("sndfile-info " + shell_quote(out));
    for (const std::string& line : c.fmt_lines)
      EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;
    EXPECT_EQ(sndfile_chunks(info), (std::vector<std::string>{"fmt", "data"})) << info;
    EXPECT_NE(output_of("sox --i " + shell_quote(out)).find("Sample Encoding: " + c.encoding),
              std::string::npos);
    EXPECT_EQ(output_of("sox --i " + shell_quote(out) + " 2>&1 >/dev/null"), c.sox_warning);
    // The same samples, bit for bit, as sox decodes them from either file.
    run_or_throw("sox " + shell_quote(in) + " -t raw " + shell_quote(dir / "in.raw") + " && sox " +
                 shell_quote(out) + " -t raw " + shell_quote(dir / "out.raw") + " && cmp " +
                 shell_quote(dir / "in.raw") + " " + shell_quote(dir / "out.raw"));
  }
}

TEST(SanitizeWav, EightBitSamplesStayAsTheyAreAndAnOddLengthIsPadded) {
  TempDir dir;
  run_or_throw("sox -n -r 8000 -c 1 -b 8 -e unsigned " + shell_quote(dir / "in.wav") +
               " synth 0.012625 sine 440");  // 101 samples
  Bytes in = test::read_file_bytes(dir / "in.wav");
  auto out = sanitize_wav(in);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 44u + 101 + 1);
  EXPECT_EQ(u32_at(*out, 4), out->size() - 8);  // the RIFF length counts the pad byte
  EXPECT_EQ(u32_at(*out, 40), 101u);            // the data length does not
  EXPECT_EQ(out->back(), 0);
  ASSERT_EQ(in.size(), 44u + 101 + 1);
  EXPECT_TRUE(std::equal(out->begin() + 44, out->end() - 1, in.begin() + 44));
  test::write_file(dir / "out.wav", *out);
  run_or_throw("sndfile-info " + shell_quote(dir / "out.wav") + " >/dev/null && sox --i " +
               shell_quote(dir / "out.wav") + " >/dev/null");
}

TEST(SanitizeWav, ExtensibleFilesKeepTheirValidBits) {
  // 16 valid bits in 32-bit containers come out as plain 16-bit samples.
  Bytes body;
  for (uint32_t v : {0x12340000u, 0xFFFF0000u, 0x80000000u, 0x7FFF0000u})
    append_le(body, v, 4);
  auto out =
      sanitize_wav(riff({chunk("fmt ", extensible_body(2, 32, 16, 1)), chunk("data", body)}));
  Bytes expected = riff({chunk("fmt ", fmt_body(1, 2, 8000, 16)),
                         chunk("data", samples16({0x1234, -1, -32768, 32767}))});
  EXPECT_EQ(out, expected);
}

TEST(SanitizeWav, FailsWithTheStepAndTheReason) {
  const Bytes pcm16 = fmt_body(1, 1, 8000, 16);
  const Bytes two_samples = samples16({1, 2});
  Bytes short_fmt(pcm16.begin(), pcm16.begin() + 14);
  Bytes zero_channels = fmt_body(1, 0, 8000, 16);
  const Bytes extensible = extensible_body(1, 16, 16, 1);
  struct Case {
    std::string name;
    Bytes wav;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "Invalid WAV: Ill-formed WAVE file: no RIFF tag found"},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
       "Invalid WAV: Ill-formed WAVE file: no RIFF tag found"},
      {"not WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '},
       "Invalid WAV: Ill-formed WAVE file: no WAVE tag found"},
      {"a PNG image", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
       "Invalid WAV: Ill-formed WAVE file: no RIFF tag found"},
      {"no chunks", riff({}), "Invalid WAV: Ill-formed WAVE file: missing fmt chunk"},
      {"data before fmt", riff({chunk("data", two_samples), chunk("fmt ", pcm16)}),
       "Invalid WAV: Ill-formed WAVE file: missing fmt chunk"},
      {"no data", riff({chunk("fmt ", pcm16), chunk("LIST", Bytes(3, 'x'))}),
       "Invalid WAV: Ill-formed WAVE file: missing data chunk"},
      {"short fmt", riff({chunk("fmt ", short_fmt), chunk("data", two_samples)}),
       "Invalid WAV: Ill-formed WAVE file: the fmt chunk is too short"},
      {"fmt past the end", riff({chunk("fmt ", pcm16, 400)}),
       "Invalid WAV: Ill-formed WAVE file: the fmt chunk runs past the end of the file"},
      {"zero channels", riff({chunk("fmt ", zero_channels), chunk("data", two_samples)}),
       "Invalid WAV: Ill-formed WAVE file: zero channels"},
      {"zero bits", riff({chunk("fmt ", fmt_body(1, 1, 8000, 0)), chunk("data", two_samples)}),
       "Invalid WAV: Ill-formed WAVE file: zero bits per sample"},
      {"valid bits above the container",
       riff({chunk("fmt ", extensible_body(1, 16, 20, 1)), chunk("data", two_samples)}),
       "Invalid WAV: Ill-formed WAVE file: 20 valid bits in a container of 16 bits"},
      {"short extensible fmt",
       riff({chunk("fmt ", Bytes(extensible.begin(), extensible.begin() + 30)),
             chunk("data", two_samples)}),
       "Invalid WAV: Ill-formed WAVE file: the fmt chunk is too short"},
      {"ADPCM", riff({chunk("fmt ", fmt_body(2, 1, 8000, 4)), chunk("data", two_samples)}),
       "Invalid WAV: Unsupported WAVE file: format tag 0x0002"},
      {"unknown sub-format",
       riff({chunk("fmt ", extensible_body(1, 16, 16, 2)), chunk("data", two_samples)}),
       "Invalid WAV: Unsupported WAVE file: an extensible sub-format other than PCM or IEEE float"},
      {"40-bit integers", riff({chunk("fmt ", fmt_body(1, 1, 8000, 40)), chunk("data", {})}),
       "Invalid WAV: Unsupported WAVE file: 40-bit integer samples"},
      {"16-bit floats", riff({chunk("fmt ", fmt_body(3, 1, 8000, 16)), chunk("data", {})}),
       "Invalid WAV: Unsupported WAVE file: 16-bit float samples"},
      {"12-bit integers", riff({chunk("fmt ", fmt_body(1, 1, 8000, 12)), chunk("data", two_samples)}),
       "Failed to create WAV writer: unsupported sample format: 12-bit integer"},
      {"64-bit floats", riff({chunk("fmt ", fmt_body(3, 1, 8000, 64)), chunk("data", Bytes(8, 0))}),
       "Failed to create WAV writer: unsupported sample format: 64-bit float"},
      {"data cut inside a sample",
       [&] {
         Bytes wav = riff({chunk("fmt ", pcm16), chunk("data", two_samples, 8)});
         wav.push_back(7);
         return wav;
       }(),
       "WAV read error: unexpected end of the data at sample 2"},
      {"data declared with half a sample", riff({chunk("fmt ", pcm16), chunk("data", Bytes(5, 1))}),
       "WAV read error: unexpected end of the data at sample 2"},
      {"half a frame",
       riff({chunk("fmt ", fmt_body(1, 2, 8000, 16)), chunk("data", samples16({1, 2, 3}))}),
       "WAV finalize error: 3 samples do not fill whole frames of 2 channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sanitized = sanitize_wav(c.wav);
    EXPECT_EQ(sanitized ? "(no failure)" : sanitized.error(), c.error);
  }
}

TEST(WavWriter, RefusesWhatItCannotWrite) {
  EXPECT_EQ(WavWriter::create({.channels = 0, .sample_rate = 1, .bits_per_sample = 16}).error(),
            "zero channels");
  EXPECT_EQ(WavWriter::create({.channels = 20000, .sample_rate = 1, .bits_per_sample = 32}).error(),
            "20000 channels of 4 bytes are too many for one frame");
  struct Case {
    uint16_t bits;
    int32_t sample;
  };
  for (const Case& c : std::vector<Case>{{8, 128}, {8, -129}, {16, 32768}, {24, -8388609}}) {
    auto writer = WavWriter::create({.channels = 1, .sample_rate = 1, .bits_per_sample = c.bits});
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->write_int(c.sample),
              fail(fmt::format("sample {} does not fit {} bits", c.sample, c.bits)));
    EXPECT_TRUE(writer->write_int(c.sample < 0 ? c.sample + 1 : c.sample - 1));
  }
}

}  // namespace
}  // namespace qz::mods
