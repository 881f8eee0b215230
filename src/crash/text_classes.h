// The character and byte classes by which texts found in crash-dump memory are told from noise:
// what the UTF-16 and single-byte trials collect, and the characters a plausible text may hold.
#pragma once

#include <cstdint>

namespace qz::crash {

// A Hangul syllable or a Hangul compatibility jamo.
constexpr bool is_hangul(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x3130 && c <= 0x318F);
}

// A-Z, a-z, 0-9.
constexpr bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An ASCII letter or digit, or a Hangul character.
constexpr bool is_word_char(char32_t c) {
  return is_ascii_alnum(c) || is_hangul(c);
}

// A UTF-16 unit that the UTF-16 trial collects (0 ends the text, anything else fails it).
constexpr bool is_collected_unit(uint16_t u) {
  return u == 0x09 || (u >= 0x20 && u <= 0x7E) || (u >= 0x3000 && u <= 0x9FFF) ||
         (u >= 0xAC00 && u <= 0xD7A3);
}

// A byte that continues the single-byte trial's text.
constexpr bool continues_single_byte_text(uint8_t b) {
  return b == 0x09 || (b >= 0x20 && b <= 0x7E) || b >= 0x81;
}

// How many characters a plausible text may be made of.
inline constexpr int kAllowedCharCount = 1 + 95 + 64 + 96 + 11172 + 240;

// The place of `c` among the characters a plausible text may hold (tab, printable ASCII,
// CJK symbols, compatibility jamo, Hangul syllables, half- and full-width forms), counted
// from 0; -1 for any other character.
constexpr int allowed_char_slot(char32_t c) {
  if (c == 0x09)
    return 0;
  if (c >= 0x20 && c <= 0x7E)
    return 1 + static_cast<int>(c - 0x20);
  if (c >= 0x3000 && c <= 0x303F)
    return 96 + static_cast<int>(c - 0x3000);
  if (c >= 0x3130 && c <= 0x318F)
    return 160 + static_cast<int>(c - 0x3130);
  if (c >= 0xAC00 && c <= 0xD7A3)
    return 256 + static_cast<int>(c - 0xAC00);
  if (c >= 0xFF00 && c <= 0xFFEF)
    return 11428 + static_cast<int>(c - 0xFF00);
  return -1;
}
static_assert(allowed_char_slot(0xFFEF) == kAllowedCharCount - 1);

}  // namespace qz::crash
