// The answers of `decode_string_candidate` at every offset of one memory span, found in time
// linear in the span's length.
//
// The inline text scan of a thread's stack asks at each offset of up to 128 KiB whether a text
// starts there, on the bytes from that offset to the span's end. Asked one offset at a time,
// both trials run to the end of their run, so a stack filled with one printable byte costs the
// square of its length. The scanner instead finds each run's end once (per parity for UTF-16)
// and judges every start of a run at once, carrying the plausibility counts backwards from the
// run's end along "the character here, then the decoding from the next character boundary".
// Runs are judged only as far as the offsets the caller has asked about, so a caller that stops
// early pays for the bytes it reached; texts are decoded only for the offsets asked about.
//
// Threads: a scanner belongs to one thread (asking fills its tables); it reads the span it was
// given, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "crash/memory_strings.h"

namespace qz::crash {

class SpanScanner {
 public:
  explicit SpanScanner(std::span<const uint8_t> span);
  ~SpanScanner();
  SpanScanner(const SpanScanner&) = delete;
  SpanScanner& operator=(const SpanScanner&) = delete;

  size_t size() const { return span_.size(); }

  // The consumed count of `decode_string_candidate(span.subspan(offset))`, or 0 when it gives
  // nothing; offset < size(). Decodes nothing.
  size_t consumed_at(size_t offset) const;

  // `decode_string_candidate(span.subspan(offset))`; offset < size().
  std::optional<StringCandidate> candidate_at(size_t offset) const;

 private:
  class Finder;

  // Judges every run that starts at or before `offset`.
  void reach(size_t offset) const;

  std::span<const uint8_t> span_;
  mutable std::vector<uint32_t> consumed_;  // per offset, 0 for none
  mutable std::vector<uint8_t> kind_;       // per offset: which trial found the candidate
  std::unique_ptr<Finder> finder_;
  mutable size_t reached_ = 0;  // every run starting before it is judged
};

}  // namespace qz::crash
