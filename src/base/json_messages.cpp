// Failure texts of the typed JSON readers and the naming of values in them.
#include "base/json_messages.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"

namespace qz::json {

// Builds failure sentences by formatting, and names the value found in one. The message functions
// insert their arguments as given, so quoting and escaping must already have happened in the
// describe functions. describe_float wraps the text of float_text, which rearranges the digits
// std::to_chars produces. describe_string walks its input one decoded character at a time and asks
// shown_escaped about those without a short escape. Nothing here keeps state between calls.
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string describe_signed(int64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_unsigned(uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_float(double value) {
  return fmt::format("floating point `{}`", float_text(value));
}

// Laid out from the shortest round-trip digits d1d2...dn and the power of ten p of d1:
// plain decimals while 1e-5 <= |value| < 1e16 (with ".0" for whole numbers), otherwise
// d1.d2...dne<p>.
std::string float_text(double value) {
  // NaN and the infinities must leave before the layout below, which relies on digits followed by
  // an 'e'.
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  if (value == 0)
    return std::signbit(value) ? "-0.0" : "0.0";
  // The longest shortest-form double takes 24 characters, sign and exponent included, so the
  // conversion fits and ec needs no check.
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  std::string_view scientific(buffer.data(), static_cast<size_t>(end - buffer.data()));
  std::string out;
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.')
      digits += c;
  }
  // The exponent arrives as "+03" or "-07"; atoi takes either sign but needs a terminated string,
  // hence the copy.
  const int power = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int point = power + 1;  // digits before the decimal point
  if (point > 16 || point <= -5) {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += fmt::format("e{}", power);
  } else if (point >= length) {
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0) {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  } else {
    out += "0.";
    // 0.001 has power -3 and point -2, so two zeros go before the digit 1.
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  }
  return out;
}

namespace {

// The plain space is let through first because it belongs to the space separators escaped below. A
// grapheme extender is escaped only at the start of the string, where it would otherwise attach to
// the opening quote.
bool shown_escaped(char32_t cp, bool first) {
  if (cp == U' ')
    return false;
  if (first && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND))
    return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string describe_string(std::string_view value) {
  std::string out = "string \"";
  out.reserve(out.size() + value.size() + 1);
  for (size_t i = 0; i < value.size();) {
    const size_t start = i;
    const utf8::Scalar scalar = utf8::decode_at(value, i);
    const char32_t cp = scalar.value;
    i += scalar.length;
    switch (cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (shown_escaped(cp, start == 0)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
    } else if (cp == utf8::kReplacement) {
      out += "\xEF\xBF\xBD";  // also for bytes that are not UTF-8
    } else {
      // Copies the source bytes of the character, with no need to encode it again.
      out.append(value, start, i - start);
    }
  }
  out += '"';
  return out;
}

}  // namespace qz::json
