#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace qz
