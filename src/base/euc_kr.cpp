#include "base/euc_kr.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf16.h"
#include "base/utf8.h"

namespace qz::euc_kr {
namespace {

#include "base/euc_kr_index.inc"

constexpr unsigned kTrails = 190;  // trail bytes 0x41..0xFE

// The text of `bytes` read as UTF-16 units, big- or little-endian; nothing on an odd byte count
// or an unpaired surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0)
    return std::nullopt;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  }
  return utf16::to_utf8(units);
}

}  // namespace

char32_t decode_pair(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFE || trail < 0x41 || trail > 0xFE)
    return 0;
  return kIndex[(lead - 0x81) * kTrails + (trail - 0x41)];
}

std::optional<std::string> decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (i + 1 == bytes.size())
      return std::nullopt;
    const char32_t c = decode_pair(lead, static_cast<unsigned char>(bytes[i + 1]));
    if (c == 0)
      return std::nullopt;
    utf8::append(out, c);
    i += 2;
  }
  return out;
}

std::optional<std::string> decode_sniffing_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    std::string_view rest = bytes.substr(3);
    if (!utf8::validate(rest))
      return std::nullopt;
    return std::string(rest);
  }
  if (bytes.starts_with("\xFE\xFF"))
    return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE"))
    return decode_utf16(bytes.substr(2), false);
  return decode(bytes);
}

std::string encode_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const utf8::Scalar s = utf8::decode_at(text, i);
    i += s.length;
    if (s.value < 0x80) {
      out += static_cast<char>(s.value);
      continue;
    }
    const auto* found =
        std::lower_bound(std::begin(kReverse), std::end(kReverse), s.value,
                         [](const uint16_t(&entry)[2], char32_t c) { return entry[0] < c; });
    if (found == std::end(kReverse) || (*found)[0] != s.value) {
      out += "&#" + std::to_string(static_cast<uint32_t>(s.value)) + ";";
      continue;
    }
    const unsigned pointer = (*found)[1];
    out += static_cast<char>(0x81 + pointer / kTrails);
    out += static_cast<char>(0x41 + pointer % kTrails);
  }
  return out;
}

}  // namespace qz::euc_kr
