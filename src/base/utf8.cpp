#include "base/utf8.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace qz::utf8 {
namespace {

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The outcome of reading one sequence at `pos`.
struct Step {
  char32_t value;
  size_t length;  // bytes taken (valid) or blamed (invalid)
  bool valid;
  bool incomplete;  // the text ended inside a sequence that was valid so far
};

// The second byte's range depends on the first: this is where overlong forms, surrogates and
// values above U+10FFFF are refused, so at most the first byte is blamed for them.
bool second_byte_ok(unsigned char first, unsigned char second) {
  switch (first) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

Step step_at(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const size_t left = text.size() - pos;
  const unsigned char first = byte(0);
  if (first < 0x80)
    return {first, 1, true, false};
  size_t width = 0;
  char32_t value = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    value = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    value = first & 0x07;
  } else {
    return {kReplacement, 1, false, false};  // a continuation byte, 0xC0, 0xC1 or 0xF5..0xFF
  }
  for (size_t i = 1; i < width; ++i) {
    if (i >= left)
      return {kReplacement, left, false, true};
    const unsigned char b = byte(i);
    if (i == 1 ? !second_byte_ok(first, b) : !is_continuation(b))
      return {kReplacement, i, false, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, width, true, false};
}

}  // namespace

Result<void> validate(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII are the common case: skip them eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ull)
        break;
      pos += 8;
    }
    if (pos >= bytes.size())
      break;
    Step s = step_at(bytes, pos);
    if (s.incomplete)
      return fail(fmt::format("incomplete utf-8 byte sequence from index {}", pos));
    if (!s.valid)
      return fail(fmt::format("invalid utf-8 sequence of {} bytes from index {}", s.length, pos));
    pos += s.length;
  }
  return {};
}

std::string to_valid_lossy(std::string_view bytes) {
  if (validate(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) {
    Step s = step_at(bytes, pos);
    if (s.valid)
      out.append(bytes.substr(pos, s.length));
    else
      out.append("\xEF\xBF\xBD");
    pos += s.length;
  }
  return out;
}

void append(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

Scalar decode_at(std::string_view text, size_t pos) {
  Step s = step_at(text, pos);
  return {s.value, s.length};
}

}  // namespace qz::utf8
