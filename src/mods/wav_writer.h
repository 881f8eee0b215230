// Writing WAVE sound files into memory: a RIFF header, one "fmt " chunk and one "data" chunk,
// nothing else. Integer samples of at most 16 bits in one or two channels get the 16-byte PCM
// "fmt " chunk; every other format the 40-byte WAVE_FORMAT_EXTENSIBLE one (valid bits = the
// sample's bits, container rounded up to whole bytes, the lowest min(channels, 18) bits of the
// channel mask set, sub-format PCM or IEEE float). Samples are little-endian; 8-bit samples are
// stored unsigned (offset 128). An odd data length is followed by a pad byte, which the RIFF
// length counts and the data length does not.
//
// Threads: one writer belongs to one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "mods/wav_reader.h"

namespace qz::mods {

class WavWriter {
 public:
  // Integers of 8, 16, 24 or 32 bits and 32-bit floats, in one or more channels. Otherwise
  // "unsupported sample format: {bits}-bit integer" (or "float"), or "zero channels".
  static Result<WavWriter> create(const WavSpec& spec);

  // Appends a sample; an integer must fit the format's bits: "sample {v} does not fit {bits}
  // bits". write_int is for integer formats, write_float for float ones.
  Result<void> write_int(int32_t sample);
  Result<void> write_float(float sample);

  // The finished file: lengths filled in and the pad byte added. Fails when the samples do not
  // make whole frames ("{n} samples do not fill whole frames of {c} channels") or are too many
  // for the RIFF lengths.
  Result<std::vector<uint8_t>> finalize() &&;

 private:
  WavWriter(const WavSpec& spec, bool extensible);

  WavSpec spec_;
  bool extensible_;
  uint64_t samples_ = 0;
  std::vector<uint8_t> bytes_;  // the header with its lengths still zero, then the samples
};

}  // namespace qz::mods
