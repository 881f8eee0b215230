// For tests and benchmarks of the crash analysis's text scan: stack-like memory spans made from a
// seed, rich in texts of every kind the scan finds, and spans made to be hard for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::test {

// ASCII paths, UTF-16 and EUC-KR texts, texts behind byte-order marks, Hangul next to ASCII
// letters, pointer-like values, zeros and random bytes, over a small alphabet so that every
// rule of the plausibility test decides some starts.
std::vector<uint8_t> text_rich_span(uint32_t seed, size_t size);

// A span of `size` bytes of one hard kind, numbered from 0 (`kind` is taken modulo the count),
// with its name: a 0xCC fill then NUL, printable bytes without NUL, a UTF-16 CJK run, repeated
// EF BB BF, repeated FF FE, Hangul next to ASCII letters.
struct HardSpan {
  std::string name;
  std::vector<uint8_t> bytes;
};
inline constexpr size_t kHardSpanKinds = 6;
HardSpan hard_span(size_t kind, uint32_t seed, size_t size);

}  // namespace qz::test
