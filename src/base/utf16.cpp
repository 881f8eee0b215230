/*
 * Converts between UTF-16 and UTF-8 one scalar value at a time, with utf8::decode_at and
 * utf8::append doing the UTF-8 side. Both conversions to UTF-8 run the same loop and differ only
 * in whether an unpaired surrogate ends it or is replaced. Lengths come from the views, so a NUL
 * is converted like any other character.
 */
#include "base/utf16.h"

#include "base/utf8.h"

namespace qz::utf16 {
namespace {

bool is_high(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Appends the UTF-8 form of `units`; false at the first unpaired surrogate when `strict`, else
// U+FFFD in its place.
bool append_utf8(std::string& out, std::u16string_view units, bool strict) {
  out.reserve(out.size() + units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (is_high(unit) && i + 1 < units.size() && is_low(units[i + 1])) {
      // For 0xD83D 0xDE00, 0x3D << 10 is 0xF400; adding 0x200 and 0x10000 gives U+1F600.
      utf8::append(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(unit) || is_low(unit)) {
      if (strict)
        return false;
      utf8::append(out, utf8::kReplacement);
    } else {
      utf8::append(out, unit);
    }
  }
  return true;
}

}  // namespace

std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Scalar scalar = utf8::decode_at(text, pos);
    if (scalar.value < 0x10000) {
      out += static_cast<char16_t>(scalar.value);
    } else {
      out += static_cast<char16_t>(0xD800 + ((scalar.value - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((scalar.value - 0x10000) & 0x3FF));
    }
    // The length is at least one even for invalid bytes, so the loop always moves on.
    pos += scalar.length;
  }
  return out;
}

std::optional<std::string> to_utf8(std::u16string_view units) {
  std::string out;
  if (!append_utf8(out, units, true))
    return std::nullopt;
  return out;
}

std::string to_utf8_lossy(std::u16string_view units) {
  std::string out;
  append_utf8(out, units, false);
  return out;
}

}  // namespace qz::utf16
