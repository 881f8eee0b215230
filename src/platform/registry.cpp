/*
 * Brings registry names and paths to one comparable form, folding unit by unit so that the length
 * never changes, and lays out text as little-endian bytes.
 */
#include "platform/registry.h"

#include "base/unicode.h"
#include "base/utf16.h"
#include "base/utf8.h"

namespace qz::platform {

char16_t fold_registry_unit(char16_t unit) {
  if (unit < 0x80)
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
  const char32_t upper = unicode::to_upper_simple(unit);
  // A mapping above 0xFFFF does not fit one unit, so the unit stays as it was.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

std::u16string fold_registry_name(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& unit : out)
    unit = fold_registry_unit(unit);
  return out;
}

std::optional<std::u16string> folded_registry_path(std::string_view path) {
  // A doubled backslash is an empty component; UTF-8 is checked before the conversion below.
  if (path.empty() || path.front() == '\\' || path.back() == '\\' ||
      path.find("\\\\") != std::string_view::npos || !utf8::validate(path))
    return std::nullopt;
  return fold_registry_name(utf16::from_utf8(path));
}

std::string utf16le_data(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Low byte first: 0x0041 becomes 41 00.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

}  // namespace qz::platform
