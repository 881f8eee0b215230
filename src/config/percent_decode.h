// Percent-decoding of URL paths into valid UTF-8, for the lookup of embedded assets.
#pragma once

#include <string>
#include <string_view>

namespace qz::config {

// Decodes every "%XY" (X and Y hex digits, either case) into its byte; a "%" not followed by
// two hex digits stays as it is. The resulting bytes are read as UTF-8, and every maximal run
// that is not part of a valid sequence becomes U+FFFD, as browsers do.
std::string percent_decode_lossy(std::string_view text);

}  // namespace qz::config
