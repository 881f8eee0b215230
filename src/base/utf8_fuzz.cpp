// Checks the UTF-8 validator against ICU's decoder on arbitrary bytes: both must agree on
// where the first fault lies and on how many bytes it spans, and decode_at must step exactly
// as ICU does.
#include <unicode/utf8.h>

#include <fmt/format.h>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int32_t length = static_cast<int32_t>(size);
  std::string expected;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    qz::utf8::Scalar s = qz::utf8::decode_at(text, static_cast<size_t>(start));
    if (s.length != static_cast<size_t>(i - start))
      std::abort();
    if (c < 0) {
      if (s.value != qz::utf8::kReplacement)
        std::abort();
      if (expected.empty()) {
        // ICU's maximal subpart is what the validator blames; only one that runs to the end
        // of the text could still have been completed.
        const uint8_t lead = data[start];
        const int32_t width = lead >= 0xC2 && lead <= 0xDF   ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        bool could_continue = i == length && (i - start) < width;
        expected =
            could_continue
                ? fmt::format("incomplete utf-8 byte sequence from index {}", start)
                : fmt::format("invalid utf-8 sequence of {} bytes from index {}", i - start, start);
      }
    } else if (static_cast<char32_t>(c) != s.value) {
      std::abort();
    }
  }
  qz::Result<void> r = qz::utf8::validate(text);
  if (r.has_value() != expected.empty() || (!r && r.error() != expected))
    std::abort();
  return 0;
}
