// Unicode rules on ICU: white space, letters and numbers, lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace qz::unicode {

// `text` without the characters of the White_Space property at both ends. `text` must be
// valid UTF-8 (it comes from the JSON reader, which checks that).
std::string_view trim(std::string_view text);

// Unicode property Alphabetic.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);

// Full lower-casing (locale-independent), e.g. "İ" becomes "i̇".
std::string to_lower(std::string_view text);

// The full lower-case mapping of the one scalar value `c` taken on its own, appended to `out` as
// UTF-8: no context, so a capital sigma always becomes "σ" (as `to_lower` of a text may not),
// and "İ" becomes "i̇".
void append_lower(std::string& out, char32_t c);

// The simple (one to one, locale-independent) upper-case mapping of one code point, e.g. "ä"
// becomes "Ä" and "ß" stays; a surrogate code point stays as it is.
char32_t to_upper_simple(char32_t c);

}  // namespace qz::unicode
