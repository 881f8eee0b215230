// The answers of `decode_string_candidate` at every offset of one memory span, found in time
// linear in the span's length.
//
// The inline text scan of a thread's stack asks at each offset of up to 128 KiB whether a text
// starts there, on the bytes from that offset to the span's end. Asked one offset at a time,
// both trials run to the end of their run, so a stack filled with one printable byte costs the
// square of its length. The scanner instead finds each run's end once (per parity for UTF-16)
// and judges every start of a run at once, carrying the plausibility counts backwards from the
// run's end along "the character here, then the decoding from the next character boundary".
// Texts are decoded only for the offsets the caller asks about.
//
// Threads: a scanner is immutable once built; it reads the span it was given, which must outlive
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crash/memory_strings.h"

namespace qz::crash {

class SpanScanner {
 public:
  explicit SpanScanner(std::span<const uint8_t> span);

  size_t size() const { return span_.size(); }

  // The consumed count of `decode_string_candidate(span.subspan(offset))`, or 0 when it gives
  // nothing; offset < size(). Decodes nothing.
  size_t consumed_at(size_t offset) const { return consumed_[offset]; }

  // `decode_string_candidate(span.subspan(offset))`; offset < size().
  std::optional<StringCandidate> candidate_at(size_t offset) const;

 private:
  std::span<const uint8_t> span_;
  std::vector<uint32_t> consumed_;  // per offset, 0 for none
  std::vector<uint8_t> kind_;       // per offset: which trial found the candidate
};

}  // namespace qz::crash
