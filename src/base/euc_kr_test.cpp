#include "base/euc_kr.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "testing/python_peer.h"

namespace qz::euc_kr {
namespace {

// ICU's windows-949 converter on the two bytes, or 0 where it finds no character.
char32_t icu_pair(UConverter* icu, unsigned char lead, unsigned char trail) {
  const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  UChar out[4];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(icu);
  const int32_t n = ucnv_toUChars(icu, out, 4, in, 2, &status);
  if (U_FAILURE(status) || n != 1)
    return 0;
  return out[0];
}

TEST(EucKr, IndexEqualsIcusWindows949OutsideTheUserDefinedRows) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* icu = ucnv_open("windows-949", &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  ucnv_setToUCallBack(icu, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  size_t mapped = 0, differ = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
      const char32_t ours =
          decode_pair(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
      if (lead == 0xC9 || lead == 0xFE) {
        // ICU gives these private-use characters; the standard leaves them unmapped.
        EXPECT_EQ(ours, 0u) << std::hex << lead << " " << trail;
        continue;
      }
      const char32_t want =
          icu_pair(icu, static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
      if (ours != want && ++differ <= 10)
        ADD_FAILURE() << std::hex << lead << " " << trail << ": " << uint32_t(ours) << " vs ICU "
                      << uint32_t(want);
      mapped += ours != 0;
    }
  }
  ucnv_close(icu);
  EXPECT_EQ(differ, 0u);
  EXPECT_EQ(mapped, 17048u);
  EXPECT_EQ(decode_pair(0x80, 0x41), 0u);
  EXPECT_EQ(decode_pair(0xB0, 0x40), 0u);
  EXPECT_EQ(decode_pair(0xB0, 0xFF), 0u);
}

// Random byte strings that often hold well-formed pairs: ASCII, lead bytes, trail bytes,
// the bytes at the edges of each range.
std::vector<std::string> random_euc_kr_like(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  const unsigned char edges[] = {0x00, 0x40, 0x41, 0x5A, 0x61, 0x7F, 0x80, 0x81,
                                 0xA1, 0xB0, 0xC8, 0xC9, 0xFD, 0xFE, 0xFF};
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string s;
    const size_t length = rng() % 12;
    for (size_t k = 0; k < length; ++k) {
      switch (rng() % 4) {
        case 0:
          s += static_cast<char>(rng() % 0x80);
          break;
        case 1:
          s += static_cast<char>(edges[rng() % std::size(edges)]);
          break;
        default:
          s += static_cast<char>(0x81 + rng() % 0x7E);
          s += static_cast<char>(0x41 + rng() % 0xBE);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(EucKr, DecodeAgreesWithPythonsStrictCp949) {
  const std::vector<std::string> inputs = random_euc_kr_like(4000, 7);
  const std::vector<std::string> want = test::python_per_input(
      "    try:\n"
      "        return 'ok ' + b.decode('cp949')\n"
      "    except UnicodeDecodeError:\n"
      "        return 'malformed'\n",
      inputs);
  size_t valid = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::optional<std::string> got = decode(inputs[i]);
    EXPECT_EQ(got ? "ok " + *got : "malformed", want[i]) << "input #" << i;
    valid += got.has_value();
  }
  // Both outcomes are exercised often.
  EXPECT_GT(valid, inputs.size() / 10);
  EXPECT_LT(valid, inputs.size() * 9 / 10);
}

TEST(EucKr, DecodeFaults) {
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xB0\xA1", "\xEA\xB0\x80"},  // U+AC00
      {"\x80", std::nullopt},
      {"\xFF", std::nullopt},
      {"a\xB0", std::nullopt},  // lead at the end
      {"\xB0\x40", std::nullopt},
      {"\xB0\xFF", std::nullopt},
      {"\xC9\xA1", std::nullopt},  // user-defined row
      {"\xFE\xA1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.in), c.out) << c.in;
}

TEST(EucKr, EncodeHtmlAgreesWithPythonsXmlCharRefReplace) {
  std::mt19937 rng(11);
  const char32_t pool[] = {U'a',  U'Z',  U'0',  U' ',  U'\\', U'ö',  U'é', U'ß', U'Ω', U'Я', U'가',
                           U'힣', U'ㄱ', U'　', U'。', U'漢', U'字', U'€', U'😀', U'ｱ', U'Ａ'};
  std::vector<std::string> texts = {"J\xC3\xB6rg", "", "alice"};
  for (int i = 0; i < 500; ++i) {
    std::string s;
    for (size_t k = rng() % 8; k > 0; --k) {
      // Half from the pool, half anywhere in the BMP outside the surrogates.
      char32_t c = pool[rng() % std::size(pool)];
      if (rng() % 2) {
        c = static_cast<char32_t>(rng() % 0xFFFE + 1);
        if (c >= 0xD800 && c <= 0xDFFF)
          c = 0xAC01;
      }
      utf8::append(s, c);
    }
    texts.push_back(std::move(s));
  }
  const std::vector<std::string> want = test::python_per_input(
      "    return b.decode('utf-8').encode('cp949', 'xmlcharrefreplace').decode('latin-1')\n",
      texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    // Python's answer comes back as Latin-1 characters, one per byte.
    std::string bytes;
    for (size_t k = 0; k < want[i].size();) {
      const utf8::Scalar s = utf8::decode_at(want[i], k);
      bytes += static_cast<char>(s.value);
      k += s.length;
    }
    EXPECT_EQ(encode_html(texts[i]), bytes) << texts[i];
  }
  EXPECT_EQ(encode_html("J\xC3\xB6rg"), "J&#246;rg");
}

TEST(EucKr, ByteOrderMarksSelectUtf8AndUtf16AsPythonDecodes) {
  std::mt19937 rng(5);
  const std::string marks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  std::vector<std::string> inputs;
  for (int i = 0; i < 900; ++i) {
    std::string s = marks[i % 3];
    for (size_t k = rng() % 9; k > 0; --k) {
      const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xAC, 0xBF, 0xC3,
                                           0xD8, 0xDC, 0xE0, 0xED, 0xEF, 0xF0, 0xFF};
      s += static_cast<char>(rng() % 2 ? interesting[rng() % std::size(interesting)] : rng() % 256);
    }
    inputs.push_back(std::move(s));
  }
  const std::vector<std::string> want = test::python_per_input(
      "    codec = {b'\\xef\\xbb\\xbf': 'utf-8', b'\\xff\\xfe': 'utf-16-le',\n"
      "             b'\\xfe\\xff': 'utf-16-be'}\n"
      "    for mark, name in codec.items():\n"
      "        if b.startswith(mark):\n"
      "            try:\n"
      "                return 'ok ' + b[len(mark):].decode(name)\n"
      "            except UnicodeDecodeError:\n"
      "                return 'malformed'\n",
      inputs);
  size_t valid = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::optional<std::string> got = decode_sniffing_bom(inputs[i]);
    EXPECT_EQ(got ? "ok " + *got : "malformed", want[i]) << "input #" << i;
    valid += got.has_value();
  }
  EXPECT_GT(valid, inputs.size() / 10);
  // Without a mark the text is EUC-KR.
  EXPECT_EQ(decode_sniffing_bom("\xB0\xA1"), "\xEA\xB0\x80");
  EXPECT_EQ(decode_sniffing_bom("\xFE"), std::nullopt);  // no mark: a lead at the end
}

}  // namespace
}  // namespace qz::euc_kr
