// UTF-8 checking and decoding by the rules of the Unicode standard: no overlong forms, no
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qz::utf8 {

// Succeeds when `bytes` is valid UTF-8. Otherwise the text names the first fault:
// "invalid utf-8 sequence of {n} bytes from index {i}" where the n bytes (1 to 3) at index i are
// the longest start of a sequence that no valid text can continue, or
// "incomplete utf-8 byte sequence from index {i}" when the text ends inside a sequence that was
// valid so far.
Result<void> validate(std::string_view bytes);

// One decoded step: the scalar value and how many bytes it took.
struct Scalar {
  char32_t value;
  size_t length;
};

// The scalar value starting at byte `pos` of `text` (pos < text.size()). Where no valid
// sequence starts, U+FFFD standing for the same bytes `validate` would blame (at least one).
Scalar decode_at(std::string_view text, size_t pos);

inline constexpr char32_t kReplacement = 0xFFFD;

// Appends the UTF-8 form of `scalar` (a Unicode scalar value) to `out`.
void append(std::string& out, char32_t scalar);

// `bytes` with every invalid sequence (the bytes `validate` would blame, and an incomplete
// sequence at the end) replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_lossy(std::string_view bytes);

}  // namespace qz::utf8
