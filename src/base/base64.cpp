#include "base/base64.h"

#include <fmt/format.h>

namespace qz {
namespace {

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

}  // namespace

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return fail(fmt::format("invalid Base64: length {} is not a multiple of 4", text.size()));
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  size_t symbols = text.size() - padding;
  std::vector<uint8_t> out;
  out.reserve(symbols * 3 / 4);
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < symbols; ++i) {
    int value = symbol_value(text[i]);
    if (value < 0)
      return fail(fmt::format("invalid Base64: unexpected character at offset {}", i));
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
    }
  }
  if ((bits & ((1u << held) - 1)) != 0)
    return fail("invalid Base64: non-zero padding bits");
  return out;
}

std::string base64url_encode(std::span<const uint8_t> bytes) {
  static constexpr char kSymbols[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t bits = 0;
  int held = 0;
  for (uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kSymbols[(bits >> held) & 63];
    }
  }
  if (held > 0)
    out += kSymbols[(bits << (6 - held)) & 63];
  return out;
}

}  // namespace qz
