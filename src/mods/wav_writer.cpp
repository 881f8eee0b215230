#include "mods/wav_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "mods/wav_format.h"

namespace qz::mods {

namespace {

void put_tag(std::vector<uint8_t>& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

void put_le(std::vector<uint8_t>& out, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void set_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i)
    out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

unsigned sample_bytes(const WavSpec& spec) {
  return (spec.bits_per_sample + 7u) / 8u;
}

size_t header_size(bool extensible) {
  return 12 + 8 + (extensible ? kExtensibleFmtSize : kPlainFmtSize) + 8;
}

}  // namespace

Result<WavWriter> WavWriter::create(const WavSpec& spec) {
  const uint16_t bits = spec.bits_per_sample;
  const bool is_int = spec.format == SampleFormat::kInt;
  if (is_int ? (bits != 8 && bits != 16 && bits != 24 && bits != 32) : bits != 32)
    return fail(
        fmt::format("unsupported sample format: {}-bit {}", bits, is_int ? "integer" : "float"));
  if (spec.channels == 0)
    return fail("zero channels");
  if (uint32_t{spec.channels} * sample_bytes(spec) > std::numeric_limits<uint16_t>::max())
    return fail(fmt::format("{} channels of {} bytes are too many for one frame", spec.channels,
                            sample_bytes(spec)));
  return WavWriter(spec, !(is_int && spec.channels <= 2 && bits <= 16));
}

WavWriter::WavWriter(const WavSpec& spec, bool extensible) : spec_(spec), extensible_(extensible) {
  const unsigned bytes = sample_bytes(spec);
  const uint32_t block_align = spec.channels * bytes;
  const uint16_t tag = spec.format == SampleFormat::kFloat ? kFormatFloat : kFormatPcm;
  bytes_.reserve(header_size(extensible));
  put_tag(bytes_, "RIFF");
  put_le(bytes_, 0, 4);
  put_tag(bytes_, "WAVE");
  put_tag(bytes_, "fmt ");
  put_le(bytes_, extensible ? kExtensibleFmtSize : kPlainFmtSize, 4);
  put_le(bytes_, extensible ? kFormatExtensible : tag, 2);
  put_le(bytes_, spec.channels, 2);
  put_le(bytes_, spec.sample_rate, 4);
  put_le(bytes_, uint64_t{spec.sample_rate} * block_align, 4);
  put_le(bytes_, block_align, 2);
  put_le(bytes_, 8 * bytes, 2);  // the container
  if (extensible) {
    put_le(bytes_, kExtensionSize, 2);
    put_le(bytes_, spec.bits_per_sample, 2);
    put_le(bytes_, (uint32_t{1} << std::min<unsigned>(spec.channels, 18)) - 1, 4);
    put_le(bytes_, tag, 2);
    bytes_.insert(bytes_.end(), kSubFormatTail.begin(), kSubFormatTail.end());
  }
  put_tag(bytes_, "data");
  put_le(bytes_, 0, 4);
}

Result<void> WavWriter::write_int(int32_t sample) {
  if (spec_.format != SampleFormat::kInt)
    return fail("the format's samples are not integers");
  const unsigned bits = spec_.bits_per_sample;
  const int64_t limit = int64_t{1} << (bits - 1);
  if (sample < -limit || sample >= limit)
    return fail(fmt::format("sample {} does not fit {} bits", sample, bits));
  if (bits == 8)
    bytes_.push_back(static_cast<uint8_t>(sample + 128));
  else
    put_le(bytes_, static_cast<uint32_t>(sample), bits / 8);
  ++samples_;
  return {};
}

Result<void> WavWriter::write_float(float sample) {
  if (spec_.format != SampleFormat::kFloat)
    return fail("the format's samples are not floats");
  uint32_t raw;
  std::memcpy(&raw, &sample, sizeof raw);
  put_le(bytes_, raw, 4);
  ++samples_;
  return {};
}

Result<std::vector<uint8_t>> WavWriter::finalize() && {
  if (samples_ % spec_.channels != 0)
    return fail(fmt::format("{} samples do not fill whole frames of {} channels", samples_,
                            spec_.channels));
  const size_t header = header_size(extensible_);
  const uint64_t data = bytes_.size() - header;
  const uint64_t riff = bytes_.size() - 8 + (data & 1);
  if (riff > std::numeric_limits<uint32_t>::max())
    return fail(fmt::format("{} bytes of samples are too many for a WAV file", data));
  set_u32(bytes_, 4, static_cast<uint32_t>(riff));
  set_u32(bytes_, header - 4, static_cast<uint32_t>(data));
  if (data & 1)
    bytes_.push_back(0);
  return std::move(bytes_);
}

}  // namespace qz::mods
