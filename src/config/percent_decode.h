// Percent-decoding of URL paths into valid UTF-8, for the lookup of embedded assets.
#pragma once

#include <string>
#include <string_view>

namespace qz::config {

// Decodes every "%XY" (X and Y hex digits, either case) into its byte; a "%" not followed by
// two hex digits stays as it is. The resulting bytes are read as UTF-8, and every maximal run
// that is not part of a valid sequence becomes U+FFFD, as browsers do.
std::string percent_decode_lossy(std::string_view text);

// `bytes` with each maximal ill-formed UTF-8 subpart replaced by U+FFFD (Unicode's "best
// practice"): overlongs, surrogates, values past U+10FFFF and truncated sequences.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qz::config
