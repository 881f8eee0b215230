#include "base/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "testing/command.h"

namespace qz {
namespace {

TEST(Base64Test, DecodesWhatCoreutilsEncodes) {
  struct Case {
    const char* text;
    const char* bytes;
  };
  // Encodings from `printf %s BYTES | base64`.
  for (Case c : {Case{"", ""}, Case{"Zg==", "f"}, Case{"Zm8=", "fo"}, Case{"Zm9v", "foo"},
                 Case{"Zm9vYg==", "foob"}, Case{"P/8+", "?\xff>"}}) {
    auto got = base64_decode(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes) << c.text;
  }
}

TEST(Base64Test, RefusesAnythingNotStrictlyBase64) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (Case c : {Case{"Zm9", "invalid Base64: length 3 is not a multiple of 4"},
                 Case{"Zm9v\n", "invalid Base64: length 5 is not a multiple of 4"},
                 Case{"Zm 9", "invalid Base64: unexpected character at offset 2"},
                 Case{"Zm-_", "invalid Base64: unexpected character at offset 2"},
                 Case{"Z=9v", "invalid Base64: unexpected character at offset 1"},
                 Case{"====", "invalid Base64: unexpected character at offset 0"},
                 Case{"Zh==", "invalid Base64: non-zero padding bits"},
                 Case{"Zm9=", "invalid Base64: non-zero padding bits"}}) {
    auto got = base64_decode(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(Base64Test, Base64urlHasNoPaddingAndTheUrlAlphabet) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // RFC 4648's vectors (section 10) without their padding, and the two symbols that differ.
  for (Case c : {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"},
                 Case{"foob", "Zm9vYg"}, Case{"fooba", "Zm9vYmE"}, Case{"foobar", "Zm9vYmFy"},
                 Case{"?\xff>", "P_8-"}}) {
    const std::string bytes = c.bytes;
    EXPECT_EQ(
        base64url_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
        c.text);
  }
}

// Python's base64.b64encode of every prefix of one 1000-byte buffer, against the encoder whole and
// fed in pieces of 1 to 7 bytes (and an empty piece), so every split of a triple is crossed.
TEST(Base64Test, EncodesAsPythonDoesWholeAndInPieces) {
  std::vector<uint8_t> buffer(1000);
  for (size_t k = 0; k < buffer.size(); ++k)
    buffer[k] = static_cast<uint8_t>((k * 131 + 7) & 0xFF);
  const test::CommandOutput python =
      test::run_program({"/usr/bin/python3", "-c",
                         "import base64\n"
                         "b = bytes((k * 131 + 7) & 0xFF for k in range(1000))\n"
                         "for n in range(1001): print(base64.b64encode(b[:n]).decode())\n"});
  ASSERT_EQ(python.status, 0);
  std::istringstream lines(python.out);
  for (size_t n = 0; n <= buffer.size(); ++n) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << n;
    const std::span<const uint8_t> bytes(buffer.data(), n);
    ASSERT_EQ(base64_encode(bytes), expected) << n;

    std::string pieces;
    Base64Encoder encoder([&](std::string_view text) {
      EXPECT_EQ(text.size() % 4, 0u);
      pieces += text;
    });
    for (size_t at = 0, step = n % 7; at < n; step = step % 7 + 1) {
      const size_t size = std::min(step, n - at);
      encoder.add(bytes.subspan(at, size));
      at += size;
    }
    encoder.finish();
    ASSERT_EQ(pieces, expected) << n;
  }
}

}  // namespace
}  // namespace qz
