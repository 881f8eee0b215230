// Base64 in the standard alphabet with padding (RFC 4648, section 4), decoded strictly: no
// whitespace, no missing or misplaced padding, no stray bits in the last symbol. And base64url
// without padding (RFC 4648, section 5, the alphabet with '-' and '_'), encoded, for values that
// travel in addresses.
#pragma once

#include <cstdint>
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

// `bytes` in base64url without padding: ceil(4n/3) symbols for n bytes.
std::string base64url_encode(std::span<const uint8_t> bytes);

}  // namespace qz
