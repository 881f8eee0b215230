// Re-writing a mod's sound file from its samples alone, so that only clean sound data reaches
// the game whatever else the file held.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace qz::mods {

// Reads `bytes` as a WAVE file and writes its samples anew, in the same format (channels, rate,
// bits, integer or float), as a file of only a RIFF header, "fmt " and "data"; every other chunk
// is dropped. Failures, each with the reader's or writer's reason: "Invalid WAV: {}" (the file
// is refused), "Failed to create WAV writer: {}" (a format the writer cannot write: integers of
// other than 8, 16, 24 or 32 bits, floats of other than 32 bits), "WAV read error: {}" (a sample
// cut off), "WAV write error: {}", "WAV finalize error: {}" (samples that do not make whole
// frames).
Result<std::vector<uint8_t>> sanitize_wav(std::span<const uint8_t> bytes);

}  // namespace qz::mods
