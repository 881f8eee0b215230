#include "base/hash.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(Hash, KnownDigestsOfShortTexts) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string_view abc = "abc";
  EXPECT_EQ(to_hex(sha1(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()))),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace qz
