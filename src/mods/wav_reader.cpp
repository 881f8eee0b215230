#include "mods/wav_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "mods/wav_format.h"

namespace qz::mods {

namespace {

uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool tag_at(std::span<const uint8_t> b, size_t at, std::string_view tag) {
  return b.size() >= at + 4 && std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

std::unexpected<std::string> ill_formed(std::string_view what) {
  return fail(fmt::format("Ill-formed WAVE file: {}", what));
}

std::unexpected<std::string> unsupported(std::string_view what) {
  return fail(fmt::format("Unsupported WAVE file: {}", what));
}

struct Format {
  WavSpec spec;
  unsigned container_bytes;
};

Result<Format> parse_fmt(std::span<const uint8_t> chunk) {
  if (chunk.size() < 16)
    return ill_formed("the fmt chunk is too short");
  const uint16_t tag = u16_at(chunk, 0);
  Format f{.spec = {.channels = u16_at(chunk, 2),
                    .sample_rate = u32_at(chunk, 4),
                    .bits_per_sample = u16_at(chunk, 14),
                    .format = SampleFormat::kInt},
           .container_bytes = 0};
  if (f.spec.channels == 0)
    return ill_formed("zero channels");
  if (f.spec.bits_per_sample == 0)
    return ill_formed("zero bits per sample");
  uint16_t container_bits = f.spec.bits_per_sample;

  if (tag == kFormatExtensible) {
    if (chunk.size() < kExtensibleFmtSize || u16_at(chunk, 16) < kExtensionSize)
      return ill_formed("the fmt chunk is too short");
    if (container_bits % 8 != 0 || u16_at(chunk, 18) == 0 || u16_at(chunk, 18) > container_bits)
      return ill_formed(fmt::format("{} valid bits in a container of {} bits", u16_at(chunk, 18),
                                    container_bits));
    f.spec.bits_per_sample = u16_at(chunk, 18);
    std::span<const uint8_t> guid = chunk.subspan(24, 16);
    if (!std::equal(guid.begin() + 2, guid.end(), kSubFormatTail.begin()) || guid[1] != 0 ||
        (guid[0] != kFormatPcm && guid[0] != kFormatFloat))
      return unsupported("an extensible sub-format other than PCM or IEEE float");
    f.spec.format = guid[0] == kFormatFloat ? SampleFormat::kFloat : SampleFormat::kInt;
  } else if (tag == kFormatFloat) {
    f.spec.format = SampleFormat::kFloat;
  } else if (tag != kFormatPcm) {
    return unsupported(fmt::format("format tag 0x{:04X}", tag));
  }

  if (f.spec.format == SampleFormat::kFloat) {
    if (f.spec.bits_per_sample != container_bits ||
        (f.spec.bits_per_sample != 32 && f.spec.bits_per_sample != 64))
      return unsupported(fmt::format("{}-bit float samples", f.spec.bits_per_sample));
  } else if (container_bits > 32) {
    return unsupported(fmt::format("{}-bit integer samples", container_bits));
  }
  f.container_bytes = (container_bits + 7u) / 8u;
  return f;
}

}  // namespace

WavReader::WavReader(std::span<const uint8_t> bytes,
                     WavSpec spec,
                     unsigned container_bytes,
                     size_t data_start,
                     size_t data_end)
    : bytes_(bytes),
      spec_(spec),
      container_bytes_(container_bytes),
      position_(data_start),
      data_start_(data_start),
      data_end_(data_end) {}

Result<WavReader> WavReader::open(std::span<const uint8_t> bytes) {
  if (!tag_at(bytes, 0, "RIFF"))
    return ill_formed("no RIFF tag found");
  if (!tag_at(bytes, 8, "WAVE"))
    return ill_formed("no WAVE tag found");
  std::optional<Format> format;
  size_t at = 12;
  while (bytes.size() - at >= 8) {
    const uint32_t length = u32_at(bytes, at + 4);
    const size_t body = at + 8;
    if (tag_at(bytes, at, "data")) {
      if (!format)
        break;
      return WavReader(bytes, format->spec, format->container_bytes, body, body + length);
    }
    if (tag_at(bytes, at, "fmt ")) {
      if (length > bytes.size() - body)
        return ill_formed("the fmt chunk runs past the end of the file");
      auto parsed = parse_fmt(bytes.subspan(body, length));
      if (!parsed)
        return std::unexpected(parsed.error());
      format = *parsed;
    }
    // Chunks are padded to an even length.
    const uint64_t next = uint64_t{body} + length + (length & 1);
    if (next > bytes.size())
      break;
    at = static_cast<size_t>(next);
  }
  return ill_formed(format ? "missing data chunk" : "missing fmt chunk");
}

Result<uint32_t> WavReader::read_container() {
  const size_t available = std::min(data_end_, bytes_.size());
  if (available - std::min(available, position_) < container_bytes_)
    return fail(fmt::format("unexpected end of the data at sample {}",
                            (position_ - data_start_) / container_bytes_));
  uint32_t raw = 0;
  for (unsigned i = 0; i < container_bytes_; ++i)
    raw |= static_cast<uint32_t>(bytes_[position_ + i]) << (8 * i);
  position_ += container_bytes_;
  return raw;
}

Result<int32_t> WavReader::read_int() {
  if (spec_.format != SampleFormat::kInt)
    return fail("the samples are not integers");
  auto raw = read_container();
  if (!raw)
    return std::unexpected(raw.error());
  const unsigned width = 8 * container_bytes_;
  int32_t value;
  if (container_bytes_ == 1) {
    value = static_cast<int32_t>(*raw) - 128;
  } else {
    // Sign-extend the container's top bit.
    value = static_cast<int32_t>(*raw << (32 - width)) >> (32 - width);
  }
  // The valid bits are the container's high bits.
  return value >> (width - spec_.bits_per_sample);
}

Result<float> WavReader::read_float() {
  if (spec_.format != SampleFormat::kFloat || spec_.bits_per_sample != 32)
    return fail("the samples are not 32-bit floats");
  auto raw = read_container();
  if (!raw)
    return std::unexpected(raw.error());
  float value;
  std::memcpy(&value, &*raw, sizeof value);
  return value;
}

}  // namespace qz::mods
