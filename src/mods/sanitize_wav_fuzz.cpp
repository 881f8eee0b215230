// Sanitises arbitrary bytes as a WAVE file. What comes out must be a WAVE file that sanitises to
// itself: same format, same samples, nothing else to drop.
#include <cstdint>
#include <cstdlib>

#include "mods/sanitize_wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto once = qz::mods::sanitize_wav({data, size});
  if (!once)
    return 0;
  auto twice = qz::mods::sanitize_wav(*once);
  if (!twice || *twice != *once)
    std::abort();
  return 0;
}
