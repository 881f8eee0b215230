#include "mods/sanitize_wav.h"

#include "mods/wav_reader.h"
#include "mods/wav_writer.h"

namespace qz::mods {

Result<std::vector<uint8_t>> sanitize_wav(std::span<const uint8_t> bytes) {
  auto reader = WavReader::open(bytes);
  if (!reader)
    return fail("Invalid WAV: " + reader.error());
  auto writer = WavWriter::create(reader->spec());
  if (!writer)
    return fail("Failed to create WAV writer: " + writer.error());
  const bool is_float = reader->spec().format == SampleFormat::kFloat;
  while (reader->has_more()) {
    Result<void> written;
    if (is_float) {
      auto sample = reader->read_float();
      if (!sample)
        return fail("WAV read error: " + sample.error());
      written = writer->write_float(*sample);
    } else {
      auto sample = reader->read_int();
      if (!sample)
        return fail("WAV read error: " + sample.error());
      written = writer->write_int(*sample);
    }
    if (!written)
      return fail("WAV write error: " + written.error());
  }
  auto finished = std::move(*writer).finalize();
  if (!finished)
    return fail("WAV finalize error: " + finished.error());
  return finished;
}

}  // namespace qz::mods
