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

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the four symbols of three whole bytes.
void encode_triple(uint8_t a, uint8_t b, uint8_t c, std::string& out) {
  const uint32_t bits = (uint32_t{a} << 16) | (uint32_t{b} << 8) | c;
  out += kStandard[(bits >> 18) & 63];
  out += kStandard[(bits >> 12) & 63];
  out += kStandard[(bits >> 6) & 63];
  out += kStandard[bits & 63];
}

// Appends the padded symbols of the last one or two bytes.
void encode_tail(std::span<const uint8_t> tail, std::string& out) {
  if (tail.empty())
    return;
  const uint8_t b = tail.size() > 1 ? tail[1] : 0;
  const uint32_t bits = (uint32_t{tail[0]} << 16) | (uint32_t{b} << 8);
  out += kStandard[(bits >> 18) & 63];
  out += kStandard[(bits >> 12) & 63];
  out += tail.size() > 1 ? kStandard[(bits >> 6) & 63] : '=';
  out += '=';
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3)
    encode_triple(bytes[i], bytes[i + 1], bytes[i + 2], out);
  encode_tail(bytes.subspan(i), out);
  return out;
}

void Base64Encoder::add(std::span<const uint8_t> bytes) {
  out_.clear();
  while (held_count_ > 0 && held_count_ < 3 && !bytes.empty()) {
    if (held_count_ == 2) {
      encode_triple(held_[0], held_[1], bytes[0], out_);
      held_count_ = 0;
    } else {
      held_[held_count_++] = bytes[0];
    }
    bytes = bytes.subspan(1);
  }
  const size_t whole = bytes.size() / 3 * 3;
  for (size_t i = 0; i < whole; i += 3)
    encode_triple(bytes[i], bytes[i + 1], bytes[i + 2], out_);
  for (size_t i = whole; i < bytes.size(); ++i)
    held_[held_count_++] = bytes[i];
  if (!out_.empty())
    sink_(out_);
}

void Base64Encoder::finish() {
  out_.clear();
  encode_tail(std::span<const uint8_t>(held_, held_count_), out_);
  held_count_ = 0;
  if (!out_.empty())
    sink_(out_);
}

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
