#include "base/little_endian.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace qz {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(LittleEndian, WriterPutsIntegersLowByteFirstAndTextsAfterTheirCount) {
  Bytes out(1 + 2 + 4 + 8 + le_text_size("hé"));
  LeWriter writer(out);
  writer.integer<uint8_t>(0xAB);
  writer.integer<uint16_t>(0x0102);
  writer.integer<uint32_t>(0x01020304);
  writer.integer<uint64_t>(std::numeric_limits<uint64_t>::max());
  writer.text("hé");
  EXPECT_EQ(writer.written(), out.size());
  EXPECT_EQ(out,
            (Bytes{0xAB, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 3,    0,    0,    0,    0,    0,    0,    0,    'h',  0xC3, 0xA9}));
}

TEST(LittleEndian, WriterRefusesToRunPastItsBuffer) {
  Bytes out(9);
  LeWriter writer(out);
  writer.integer<uint8_t>(1);
  EXPECT_THROW(writer.text("x"), std::length_error);
  EXPECT_EQ(writer.written(), 1u);
}

TEST(LittleEndian, ReaderReadsBackWhatTheWriterWrote) {
  Bytes out(2 + 8 + 3);
  LeWriter writer(out);
  writer.integer<uint16_t>(0xBEEF);
  writer.text("abc");
  LeReader reader(out);
  EXPECT_EQ(reader.integer<uint16_t>(), 0xBEEF);
  EXPECT_EQ(reader.integer<uint64_t>(), 3u);
  auto text = reader.take(3);
  ASSERT_TRUE(text);
  EXPECT_EQ(Bytes(text->begin(), text->end()), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_FALSE(reader.integer<uint8_t>());
}

TEST(LittleEndian, ReaderGivesNothingPastTheEndAndKeepsItsPlace) {
  const Bytes in{1, 2, 3};
  // After one byte, two remain; a count is compared with them, so none can wrap.
  for (uint64_t n : {uint64_t{2}, uint64_t{3}, std::numeric_limits<uint64_t>::max()}) {
    LeReader reader(in);
    ASSERT_TRUE(reader.integer<uint8_t>());
    EXPECT_EQ(reader.take(n).has_value(), n == 2) << n;
    EXPECT_EQ(reader.remaining(), n == 2 ? 0u : 2u) << n;
  }
  LeReader reader(in);
  EXPECT_FALSE(reader.integer<uint32_t>());
  EXPECT_EQ(reader.integer<uint16_t>(), 0x0201);
}

}  // namespace
}  // namespace qz
