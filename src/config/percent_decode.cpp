/*
 * Undoes percent escapes in one pass and then repairs the result as UTF-8. The repair has to come
 * last, because one character may span several escapes, as in "%C3%A9".
 */
#include "config/percent_decode.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace qz::config {

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A negative value marks a failed escape: just the "%" is copied and the scan resumes right
    // after it, so "%%41" gives "%A".
    int hi = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    int lo = hi >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (lo >= 0) {
      bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return utf8::to_valid_lossy(bytes);
}

}  // namespace qz::config
