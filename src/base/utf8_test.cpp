/*
 * Pins down how the UTF-8 functions divide faulty bytes into runs. One table fixes the exact error
 * texts of validate, a walk over mixed text shows that decode_at steps by the same runs, and
 * further cases count the replacement characters of to_valid_lossy. The last test compares that
 * function with Python's own decoder on pseudo-random bytes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/python_peer.h"

namespace qz::utf8 {
namespace {

// The expected texts are those of the Rust standard library's Utf8Error for the same bytes.
struct Utf8Case {
  const char* what;
  // Not a C string, so that a case can hold a NUL byte and still have its full length.
  std::string bytes;
  const char* error;  // nullptr: valid
};

// Two cases also exercise validate's eight-byte ASCII skip: after `12345678` the skip ends right
// at the fault, while 21 letters take two skips to index 16 and five single steps to the 0xFE at
// 21.
const Utf8Case kCases[] = {
    {"empty", "", nullptr},
    {"ascii", "plain text", nullptr},
    {"two, three and four bytes", "\xC3\xBC \xE4\xB8\xAD \xF0\x9F\x98\x80", nullptr},
    {"edges of the ranges",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80"
     "\xF4\x8F\xBF\xBF",
     nullptr},
    {"U+FFFD itself", "\xEF\xBF\xBD", nullptr},
    {"lone continuation", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
    {"continuation run", "\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"C0 overlong", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"C1 overlong", "x\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 1"},
    {"E0 overlong", "\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"F0 overlong", "\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"surrogate D800", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"surrogate DFFF", "ok\xED\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 2"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"F5 lead", "\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"FF byte", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"two-byte lead then ascii", "\xC3(", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"three-byte, bad third", "\xE4\xB8(", "invalid utf-8 sequence of 2 bytes from index 0"},
    {"four-byte, bad third", "\xF0\x9F(\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
    {"four-byte, bad fourth", "abc\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 3"},
    {"new sequence in place of continuation", "\xE4\xB8\xE4\xB8\xAD",
     "invalid utf-8 sequence of 2 bytes from index 0"},
    {"truncated two-byte", "ab\xC3", "incomplete utf-8 byte sequence from index 2"},
    {"truncated three-byte", "\xE4\xB8", "incomplete utf-8 byte sequence from index 0"},
    {"truncated four-byte", "12345678\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 8"},
    {"truncated after a bad second byte is invalid", "\xE0\x80",
     "invalid utf-8 sequence of 1 bytes from index 0"},
    {"truncated surrogate is invalid", "\xED\xA0",
     "invalid utf-8 sequence of 1 bytes from index 0"},
    {"first fault wins", "\x80\xE4\xB8", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"fault after a long ascii run", std::string(21, 'a') + "\xFE",
     "invalid utf-8 sequence of 1 bytes from index 21"},
    {"NUL is valid", std::string("a\0b", 3), nullptr},
};

TEST(Utf8, ValidateGivesTheFirstFaultInTheExactText) {
  for (const Utf8Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Result<void> r = validate(c.bytes);
    if (c.error == nullptr) {
      // The streamed text is evaluated only on failure, so error() is not called on a successful
      // result.
      EXPECT_TRUE(r) << r.error();
    } else {
      // Leaves the test if validate succeeded, as the next line reads the error.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Utf8, DecodeAtStepsOverScalarsAndBlamesTheSameBytesAsValidate) {
  // Ten bytes of valid text, then 0xE4 0xB8 cut short by `(`, and last a 0xF0 that the end of the
  // text leaves incomplete.
  std::string text = "a\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4\xB8(\xF0";
  struct Step {
    char32_t value;
    size_t length;
  };
  const Step expected[] = {{U'a', 1},         {U'ü', 2}, {U'中', 3},       {U'😀', 4},
                           {kReplacement, 2}, {U'(', 1}, {kReplacement, 1}};
  size_t pos = 0;
  for (const Step& want : expected) {
    // decode_at needs pos < text.size(), so a step that went too far must stop the test.
    ASSERT_LT(pos, text.size());
    Scalar got = decode_at(text, pos);
    EXPECT_EQ(got.value, want.value) << "at " << pos;
    EXPECT_EQ(got.length, want.length) << "at " << pos;
    pos += got.length;
  }
  // The expected lengths 1+2+3+4+2+1+1 make 14, the size of the text: no byte is left over.
  EXPECT_EQ(pos, text.size());
}

TEST(Utf8, ToValidLossyReplacesEachBlamedRunWithOneReplacementCharacter) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"daziruda://callback?code=1", "daziruda://callback?code=1"},
      {"\xEF\xBF\xBD stays", "\xEF\xBF\xBD stays"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE4\xB8(\xC3\xBC", "\xEF\xBF\xBD(\xC3\xBC"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_lossy(c.in), c.out) << c.in;
    // The output must be valid itself, so that a second pass would change nothing.
    EXPECT_TRUE(validate(to_valid_lossy(c.in)));
  }
}

TEST(Utf8, ToValidLossyPlacesReplacementsAsPythonsReplaceDecoding) {
  // The fixed seed gives the same inputs on every run, so a reported input number can be found
  // again.
  std::mt19937 rng(3);
  // Bytes around every boundary the rules draw, so that most inputs hold faults of each kind.
  const unsigned char bytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Lengths run from 0 to 9, enough for a four-byte sequence with others around it or cut off at
    // the end.
    for (size_t k = rng() % 10; k > 0; --k)
      s += static_cast<char>(bytes[rng() % std::size(bytes)]);
    inputs.push_back(std::move(s));
  }
  // All inputs go to Python in one call; the loop below takes want[i] as the answer for inputs[i].
  const std::vector<std::string> want =
      test::python_per_input("    return b.decode('utf-8', 'replace')\n", inputs);
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(to_valid_lossy(inputs[i]), want[i]) << "input #" << i;
}

}  // namespace
}  // namespace qz::utf8
