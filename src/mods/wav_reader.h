// Reading WAVE sound files held in memory: the RIFF header, the "fmt " chunk (plain PCM, IEEE
// float or WAVE_FORMAT_EXTENSIBLE) and the samples of the "data" chunk, one at a time in file
// order. Every other chunk is passed over. The block alignment and byte rate are not used:
// samples are read by the size of their container.
//
// Threads: one reader belongs to one thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace qz::mods {

enum class SampleFormat { kInt, kFloat };

// What the samples are: for the extensible form, `bits_per_sample` is the valid bits.
struct WavSpec {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  SampleFormat format = SampleFormat::kInt;
  bool operator==(const WavSpec&) const = default;
};

class WavReader {
 public:
  // Reads the header up to the start of the "data" chunk. The reasons it refuses a file:
  // "Ill-formed WAVE file: no RIFF tag found", "... no WAVE tag found", "... missing fmt chunk"
  // (also when "data" comes first), "... missing data chunk", "... the fmt chunk is too short",
  // "... the fmt chunk runs past the end of the file", "... zero channels", "... zero bits per
  // sample", "... {n} valid bits in a container of {m} bits", and "Unsupported WAVE file: ..."
  // for formats it cannot read (integers above 32 bits, floats other than 32 or 64 bits, other
  // format tags and sub-formats).
  static Result<WavReader> open(std::span<const uint8_t> bytes);

  const WavSpec& spec() const { return spec_; }

  // Whether the data chunk, as its header declares it, holds another sample.
  bool has_more() const { return position_ < data_end_; }

  // The next sample of an integer file, sign-extended from its bits (8-bit and smaller samples
  // are stored unsigned, offset by 128); of a 32-bit float file. A sample whose bytes are cut
  // off fails: "unexpected end of the data at sample {i}".
  Result<int32_t> read_int();
  Result<float> read_float();

 private:
  WavReader(std::span<const uint8_t> bytes,
            WavSpec spec,
            unsigned container_bytes,
            size_t data_start,
            size_t data_end);
  Result<uint32_t> read_container();

  std::span<const uint8_t> bytes_;
  WavSpec spec_;
  unsigned container_bytes_;
  size_t position_;
  size_t data_start_;
  size_t data_end_;  // as declared; may lie past the end of `bytes_`
};

}  // namespace qz::mods
