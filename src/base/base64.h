// Base64 in the standard alphabet with padding (RFC 4648, section 4), decoded strictly: no
// whitespace, no missing or misplaced padding, no stray bits in the last symbol; encoded whole or
// piece by piece into a sink, for values too large to hold twice. And base64url
// without padding (RFC 4648, section 5, the alphabet with '-' and '_'), encoded, for values that
// travel in addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz {

// The bytes the text encodes. Failures read "invalid Base64: {what}", where {what} is
// "length {n} is not a multiple of 4", "unexpected character at offset {n}" or
// "non-zero padding bits".
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

// `bytes` in standard Base64 with "=" padding: 4 * ceil(n/3) symbols for n bytes.
std::string base64_encode(std::span<const uint8_t> bytes);

// Standard Base64 of bytes that arrive in pieces: what `add` and `finish` hand to the sink, in
// order, is base64_encode of all the pieces together. The sink gets text in runs of whole
// symbols, never more than one piece's worth at a time.
class Base64Encoder {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit Base64Encoder(Sink sink) : sink_(std::move(sink)) {}

  void add(std::span<const uint8_t> bytes);
  // Writes the last symbols and their padding; the encoder is then spent.
  void finish();

 private:
  Sink sink_;
  uint8_t held_[2] = {};
  size_t held_count_ = 0;
  std::string out_;
};

// `bytes` in base64url without padding: ceil(4n/3) symbols for n bytes.
std::string base64url_encode(std::span<const uint8_t> bytes);

}  // namespace qz
