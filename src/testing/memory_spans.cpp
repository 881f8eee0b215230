#include "testing/memory_spans.h"

#include <random>
#include <string_view>

#include "base/euc_kr.h"
#include "base/utf8.h"

namespace qz::test {
namespace {

void append(std::vector<uint8_t>& v, std::string_view s) {
  v.insert(v.end(), s.begin(), s.end());
}

void append_unit(std::vector<uint8_t>& v, char32_t u) {
  v.push_back(static_cast<uint8_t>(u & 0xFF));
  v.push_back(static_cast<uint8_t>((u >> 8) & 0xFF));
}

std::u32string small_alphabet_text(std::mt19937& rng, size_t length) {
  const char32_t alphabet[] = {U'a',  U'b',  U'c',  U'1',  U' ',  U'-', U'\t',
                               U'가', U'각', U'ㄱ', U'。', U'Ａ', U'中'};
  std::u32string s;
  for (size_t i = 0; i < length; ++i)
    s += alphabet[rng() % (rng() % 2 ? 4 : std::size(alphabet))];
  return s;
}

std::string utf8_of(std::u32string_view s) {
  std::string out;
  for (char32_t c : s)
    utf8::append(out, c);
  return out;
}

}  // namespace

std::vector<uint8_t> text_rich_span(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < size) {
    const std::u32string text = small_alphabet_text(rng, 1 + rng() % 12);
    switch (rng() % 9) {
      case 0:
        append(v, "C:\\Users\\");
        append(v, utf8_of(text));
        v.push_back(0);
        break;
      case 1:
        for (char32_t c : text)
          append_unit(v, c);
        append_unit(v, 0);
        break;
      case 2:
        append(v, euc_kr::encode_html(utf8_of(text)));
        v.push_back(0);
        break;
      case 3:
        append(v, "\xEF\xBB\xBF");
        append(v, utf8_of(text));
        v.push_back(0);
        break;
      case 4:  // behind a UTF-16 mark, units whose bytes all continue a single-byte text
        append(v, rng() % 2 ? "\xFF\xFE" : "\xFE\xFF");
        for (char32_t c : text) {
          v.push_back(static_cast<uint8_t>(0x81 + rng() % 0x7F));
          v.push_back(static_cast<uint8_t>(0x20 + (c & 0x5F)));
        }
        v.push_back(0);
        break;
      case 5:  // a pointer
        for (int i = 0; i < 8; ++i)
          v.push_back(i < 6 ? static_cast<uint8_t>(rng()) : 0);
        break;
      case 6:
        v.insert(v.end(), rng() % 16, 0);
        break;
      case 7:
        append(v, euc_kr::encode_html(rng() % 2 ? "ab\xEA\xB0\x80"
                                                  "cd"
                                                : "ab \xEA\xB0\x80\xEA\xB0\x81 cd"));
        v.push_back(0);
        break;
      default:
        for (size_t i = rng() % 24; i > 0; --i)
          v.push_back(static_cast<uint8_t>(rng()));
    }
  }
  v.resize(size);
  return v;
}

HardSpan hard_span(size_t kind, uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  HardSpan out;
  std::vector<uint8_t>& v = out.bytes;
  switch (kind % kHardSpanKinds) {
    case 0:
      out.name = "0xCC fill then NUL";
      v.assign(size - 1, 0xCC);
      v.push_back(0);
      break;
    case 1:
      out.name = "printable bytes without NUL";
      while (v.size() < size)
        v.push_back(static_cast<uint8_t>(0x20 + rng() % 0x5F));
      break;
    case 2:
      out.name = "UTF-16 CJK run";
      while (v.size() + 2 < size)
        append_unit(v, 0x4E00 + rng() % 64);
      append_unit(v, 0);
      break;
    case 3:
      out.name = "repeated EF BB BF";
      while (v.size() + 8 < size)
        append(v, "\xEF\xBB\xBF");
      append(v, "abcd");
      v.push_back(0);
      break;
    case 4:
      out.name = "repeated FF FE";
      while (v.size() + 12 < size)
        append(v, "\xFF\xFE");
      append(v, "\x20\xAC\x21\xAC\x22\xAC\x23\xAC");
      v.push_back(0);
      break;
    default:
      out.name = "Hangul next to ASCII letters";
      while (v.size() + 4 < size) {
        append(v, rng() % 3 ? "\xB0\xA1" : "\xB0\xA2");
        v.push_back(static_cast<uint8_t>(rng() % 2 ? 'a' + rng() % 3 : ' '));
      }
      v.push_back(0);
  }
  v.resize(size, 0);
  return out;
}

}  // namespace qz::test
