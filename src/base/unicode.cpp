#include "base/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "base/utf8.h"

namespace qz::unicode {
namespace {

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Start of the last scalar value of text[0, end): back over at most three continuation bytes.
size_t last_scalar_start(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return start;
}

}  // namespace

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    utf8::Scalar s = utf8::decode_at(text, begin);
    if (s.value == utf8::kReplacement || !is_white_space(s.value))
      break;
    begin += s.length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = last_scalar_start(text, end);
    utf8::Scalar s = utf8::decode_at(text, start);
    if (start + s.length != end || s.value == utf8::kReplacement || !is_white_space(s.value))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

char32_t to_upper_simple(char32_t c) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string to_lower(std::string_view text) {
  // Plain ASCII, as nearly every path and name is: ICU would only map A-Z.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  if (text.size() > INT32_MAX)
    throw std::length_error("to_lower: text longer than 2 GiB");
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is ICU's root locale: the same mapping whatever the user's language.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status))
    throw std::runtime_error(u_errorName(status));
  return out;
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return;
  }
  UChar in[2];
  int32_t in_length = 0;
  UBool error = false;
  U16_APPEND(in, in_length, 2, static_cast<UChar32>(c), error);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  // One code point alone has no context; "" is the root locale.
  const int32_t length = u_strToLower(lowered, 8, in, in_length, "", &status);
  if (error || U_FAILURE(status) || length > 8) {
    utf8::append(out, c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 d;
    U16_NEXT(lowered, i, length, d);
    utf8::append(out, static_cast<char32_t>(d));
  }
}

}  // namespace qz::unicode
