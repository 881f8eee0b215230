#include "base/msgpack_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz::msgpack {
namespace {

using Bytes = std::vector<uint8_t>;

Result<Head> first_head(const Bytes& bytes) {
  Reader reader(bytes);
  return reader.next();
}

// Every encoding of an integer reads by its value.
TEST(MsgpackReader, ReadsIntegersByValueWhateverTheirWidth) {
  struct Case {
    Bytes bytes;
    bool negative;
    uint64_t unsigned_value;
    int64_t negative_value;
  };
  const Case cases[] = {
      {{0x00}, false, 0, 0},
      {{0x7f}, false, 127, 0},
      {{0xcc, 0xff}, false, 255, 0},
      {{0xcd, 0x01, 0x00}, false, 256, 0},
      {{0xce, 0xff, 0xff, 0xff, 0xff}, false, 4294967295u, 0},
      {{0xcf, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, false, 4294967296u, 0},
      {{0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false, UINT64_MAX, 0},
      {{0xd0, 0x05}, false, 5, 0},
      {{0xd1, 0x7f, 0xff}, false, 32767, 0},
      {{0xd2, 0x00, 0x00, 0x00, 0x07}, false, 7, 0},
      {{0xd3, 0, 0, 0, 0, 0, 0, 0, 7}, false, 7, 0},
      {{0xff}, true, 0, -1},
      {{0xe0}, true, 0, -32},
      {{0xd0, 0x80}, true, 0, -128},
      {{0xd1, 0x80, 0x00}, true, 0, -32768},
      {{0xd2, 0xff, 0xff, 0xff, 0xff}, true, 0, -1},
      {{0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0}, true, 0, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Reader reader(c.bytes);
    Result<Head> head = reader.next();
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(reader.bytes_left(), 0u);
    if (c.negative) {
      EXPECT_EQ(head->type, Type::kNegative);
      EXPECT_EQ(head->negative_value, c.negative_value);
    } else {
      EXPECT_EQ(head->type, Type::kUnsigned);
      EXPECT_EQ(head->unsigned_value, c.unsigned_value);
    }
  }
}

TEST(MsgpackReader, ReadsTheOtherHeads) {
  struct Case {
    Bytes bytes;
    Type type;
    std::string text;  // str, bin, ext: their bytes
    uint32_t count;    // array, map
  };
  const std::string long_text(300, 'x');
  Bytes str16 = {0xda, 0x01, 0x2c};
  str16.insert(str16.end(), long_text.begin(), long_text.end());
  const Case cases[] = {
      {{0xc0}, Type::kNil, "", 0},
      {{0xa3, 'a', 'b', 'c'}, Type::kStr, "abc", 0},
      {{0xa0}, Type::kStr, "", 0},
      {{0xd9, 0x02, 'h', 'i'}, Type::kStr, "hi", 0},
      {str16, Type::kStr, long_text, 0},
      {{0xdb, 0, 0, 0, 1, 'z'}, Type::kStr, "z", 0},
      {{0xc4, 0x02, 0xff, 0x00}, Type::kBin, std::string("\xff\0", 2), 0},
      {{0xc5, 0x00, 0x01, 'b'}, Type::kBin, "b", 0},
      {{0xc6, 0, 0, 0, 0}, Type::kBin, "", 0},
      {{0xd4, 0x01, 'x'}, Type::kExt, "x", 0},
      {{0xd8, 0x7f, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       Type::kExt,
       std::string("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17", 16),
       0},
      {{0xc7, 0x01, 0x05, 'q'}, Type::kExt, "q", 0},
      {{0xc9, 0, 0, 0, 0, 0x05}, Type::kExt, "", 0},
      {{0x93, 1, 2, 3}, Type::kArray, "", 3},
      {{0xdc, 0x00, 0x01, 0xc0}, Type::kArray, "", 1},
      {{0xdd, 0, 0, 0, 0}, Type::kArray, "", 0},
      {{0x81, 0xa1, 'k', 0x01}, Type::kMap, "", 1},
      {{0xde, 0x00, 0x01, 0x00, 0x00}, Type::kMap, "", 1},
      {{0xdf, 0, 0, 0, 0}, Type::kMap, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Result<Head> head = first_head(c.bytes);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->type, c.type);
    EXPECT_EQ(std::string(head->text()), c.text);
    EXPECT_EQ(head->count, c.count);
  }
  EXPECT_EQ(first_head({0xd4, 0xfe, 0x00})->ext_type, -2);
  EXPECT_TRUE(first_head({0xc3})->flag);
  EXPECT_FALSE(first_head({0xc2})->flag);
  EXPECT_EQ(first_head({0xca, 0x3f, 0xc0, 0x00, 0x00})->float_value, 1.5);
  EXPECT_EQ(first_head({0xcb, 0xc0, 0x04, 0, 0, 0, 0, 0, 0})->float_value, -2.5);
}

// Lengths and counts are measured against the bytes left before anything acts on them.
TEST(MsgpackReader, RefusesWhatTheBytesCannotHold) {
  struct Case {
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {{}, "unexpected end of data at byte 0"},
      {{0xc1}, "reserved byte 0xc1 at byte 0"},
      {{0xa3, 'a', 'b'}, "unexpected end of data at byte 0"},
      {{0xd9}, "unexpected end of data at byte 0"},
      {{0xc6, 0xff, 0xff, 0xff, 0xff, 0x00}, "unexpected end of data at byte 0"},
      {{0xcf, 0x00}, "unexpected end of data at byte 0"},
      {{0xd8, 0x01, 0x02}, "unexpected end of data at byte 0"},
      {{0xc7, 0x00}, "unexpected end of data at byte 0"},
      {{0x92, 0x01}, "array of 2 elements cannot fit in the 1 bytes left at byte 0"},
      {{0x81, 0x01}, "map of 1 entries cannot fit in the 1 bytes left at byte 0"},
      {{0xdd, 0xff, 0xff, 0xff, 0xff},
       "array of 4294967295 elements cannot fit in the 0 bytes left at byte 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Result<Head> head = first_head(c.bytes);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), c.error);
  }
  // A map claiming 2^32 - 1 entries in 20 bytes fails at its head, whether read or skipped.
  Bytes claim = {0xdf, 0xff, 0xff, 0xff, 0xff};
  claim.resize(20, 0x00);
  EXPECT_EQ(first_head(claim).error(),
            "map of 4294967295 entries cannot fit in the 15 bytes left at byte 0");
  Reader skipper(claim);
  EXPECT_EQ(skipper.skip().error(),
            "map of 4294967295 entries cannot fit in the 15 bytes left at byte 0");
  // A failure deep inside is placed at its own head.
  const Bytes cut = {0x91, 0x91, 0xa2, 'x'};
  EXPECT_EQ(Reader(cut).skip().error(), "unexpected end of data at byte 2");
}

TEST(MsgpackReader, SkipsWholeValuesWithoutRecursing) {
  // [1, {"a": [nil, b"xy"]}, ext] then 7
  const Bytes bytes = {0x93, 0x01, 0x81, 0xa1, 'a',  0x92, 0xc0, 0xc4,
                       0x02, 'x',  'y',  0xd4, 0x01, 0x00, 0x07};
  Reader reader(bytes);
  ASSERT_TRUE(reader.skip());
  Result<Head> after = reader.next();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->unsigned_value, 7u);

  // The elements of a head already read.
  Reader contents(bytes);
  Result<Head> array = contents.next();
  ASSERT_TRUE(array);
  ASSERT_TRUE(contents.skip_contents(*array));
  EXPECT_EQ(contents.bytes_left(), 1u);

  // 100,000 nested one-element arrays around nil, skipped with a counter (a recursive skip would
  // overflow the stack under the sanitizers).
  Bytes deep(100'000, 0x91);
  deep.push_back(0xc0);
  deep.push_back(0x2a);
  Reader deep_reader(deep);
  ASSERT_TRUE(deep_reader.skip());
  EXPECT_EQ(deep_reader.next()->unsigned_value, 42u);
  // Cut short, the same nesting fails instead of reading past the end.
  deep.resize(100'000);
  EXPECT_EQ(Reader(deep).skip().error(),
            "array of 1 elements cannot fit in the 0 bytes left at byte 99999");
}

}  // namespace
}  // namespace qz::msgpack
