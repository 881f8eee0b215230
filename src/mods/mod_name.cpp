/*
 * Filters a UTF-8 name one scalar at a time, copying the bytes of each kept character unchanged.
 */
#include "mods/mod_name.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace qz::mods {

std::string sanitize_mod_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) {
    const utf8::Scalar scalar = utf8::decode_at(name, pos);
    const char32_t c = scalar.value;
    const bool keep =
        c != utf8::kReplacement && (c == U' ' || c == U'-' || c == U'_' ||
                                    unicode::is_alphabetic(c) || unicode::is_numeric(c));
    if (keep)
      kept.append(name.substr(pos, scalar.length));
    pos += scalar.length;
  }
  // Trimmed last, since dropping a character can bare spaces at an end: "!  padded  !" first
  // becomes "  padded  ".
  return std::string(unicode::trim(kept));
}

}  // namespace qz::mods
