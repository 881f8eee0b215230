// The span scanner against the literal scan: at every offset of the input, the scanner's answer
// equals decode_string_candidate on the bytes from that offset to the end. Both read only the
// input's own bytes (libFuzzer hands them over in a buffer of exactly that size).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crash/span_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> span(data, size);
  const qz::crash::SpanScanner scanner(span);
  for (size_t o = 0; o < size; ++o) {
    const std::optional<qz::crash::StringCandidate> want =
        qz::crash::decode_string_candidate(span.subspan(o));
    if (scanner.consumed_at(o) != (want ? want->consumed : 0) || scanner.candidate_at(o) != want)
      std::abort();
  }
  return 0;
}
