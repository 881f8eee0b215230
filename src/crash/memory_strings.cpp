#include "crash/memory_strings.h"

#include <algorithm>

#include "base/euc_kr.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "crash/text_classes.h"

namespace qz::crash {
namespace {

uint16_t unit_at(std::span<const uint8_t> bytes, size_t i) {
  return static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
}

std::optional<StringCandidate> utf16_trial(std::span<const uint8_t> bytes) {
  for (size_t k = 0; k + 2 <= bytes.size(); k += 2) {
    const uint16_t u = unit_at(bytes, k);
    if (u == 0) {
      if (k / 2 < 4)
        return std::nullopt;
      std::string text = decode_utf16_candidate_text(bytes.first(k));
      if (!is_plausible_text(text))
        return std::nullopt;
      return StringCandidate{std::move(text), kUtf16Label, k + 2};
    }
    if (!is_collected_unit(u))
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<StringCandidate> single_byte_trial(std::span<const uint8_t> bytes) {
  size_t h = 0;
  bool high = false, alnum = false;
  for (; h < bytes.size() && continues_single_byte_text(bytes[h]); ++h) {
    high = high || bytes[h] > 0x80;
    alnum = alnum || is_ascii_alnum(bytes[h]);
  }
  if (h == bytes.size() || h < 4 || bytes[h] != 0 || !(high || alnum))
    return std::nullopt;
  std::optional<std::string> text = decode_single_byte_candidate_text(bytes.first(h), !high);
  if (!text || !is_plausible_text(*text))
    return std::nullopt;
  return StringCandidate{std::move(*text), high ? kCp949Label : kAsciiLabel, h + 1};
}

}  // namespace

std::string decode_utf16_candidate_text(std::span<const uint8_t> bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t k = 0; k + 2 <= bytes.size(); k += 2)
    units += static_cast<char16_t>(unit_at(bytes, k));
  // Collected units are never surrogates.
  return utf16::to_utf8_lossy(units);
}

std::optional<std::string> decode_single_byte_candidate_text(std::span<const uint8_t> bytes,
                                                             bool ascii) {
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (ascii)
    return std::string(view);
  return euc_kr::decode_sniffing_bom(view);
}

std::optional<StringCandidate> decode_string_candidate(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2) {
    if (std::optional<StringCandidate> found = utf16_trial(bytes))
      return found;
  }
  return single_byte_trial(bytes);
}

bool is_plausible_text(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const utf8::Scalar s = utf8::decode_at(text, i);
    if (s.value == utf8::kReplacement)  // also stands for bytes that are no UTF-8
      return false;
    chars.push_back(s.value);
    i += s.length;
  }
  const size_t n = chars.size();
  if (n < 4)
    return false;
  size_t words = 0;
  for (char32_t c : chars) {
    if (allowed_char_slot(c) < 0)
      return false;
    words += is_word_char(c);
  }
  if (!(2 * words > n - 1))
    return false;
  // Each character counted in its slot; the counts are taken back before returning.
  thread_local std::vector<uint32_t> count(kAllowedCharCount, 0);
  size_t distinct = 0, most = 0;
  for (char32_t c : chars) {
    const uint32_t seen = ++count[static_cast<size_t>(allowed_char_slot(c))];
    distinct += seen == 1 ? 1 : 0;
    most = std::max<size_t>(most, seen);
  }
  for (char32_t c : chars)
    count[static_cast<size_t>(allowed_char_slot(c))] = 0;
  if (distinct < 3 || 5 * most > 3 * n)
    return false;
  for (size_t i = 0; i < n; ++i) {
    if (!is_hangul(chars[i]))
      continue;
    const bool has_left = i > 0, has_right = i + 1 < n;
    if ((has_left && is_hangul(chars[i - 1])) || (has_right && is_hangul(chars[i + 1])))
      continue;
    if ((has_left && is_ascii_alnum(chars[i - 1])) || (has_right && is_ascii_alnum(chars[i + 1])))
      return false;
  }
  return true;
}

std::vector<uint8_t> utf16le_bytes(std::string_view text) {
  const std::u16string units = utf16::from_utf8(text);
  std::vector<uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

}  // namespace qz::crash
