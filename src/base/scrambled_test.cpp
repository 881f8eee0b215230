/*
 * Checks that scrambled values come back unchanged, as text and as fixed-size keys, and that
 * SecretText wipes its bytes on destruction. Both hand-made arrays and values scrambled at run
 * time are covered, the empty value included.
 */
#include "base/scrambled.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>
#include <string>

namespace qz {
namespace {

// "quor" scrambled by hand with the pad 01 02 03 04.
constexpr std::array<uint8_t, 4> kMasked = {'q' ^ 1, 'u' ^ 2, 'o' ^ 3, 'r' ^ 4};
// 'q' is 0x71, so it is stored as 0x70, and XOR with the pad byte 1 gives 0x71 again.
constexpr std::array<uint8_t, 4> kPad = {1, 2, 3, 4};

TEST(Scrambled, RevealsCompiledInAndRunTimeValues) {
  EXPECT_EQ(Scrambled(ScrambledData{kMasked, kPad}).reveal().str(), "quor");

  const std::string plain = "https://127.0.0.1:8443/.well-known/openid-configuration";
  Scrambled scrambled = Scrambled::of(plain);
  EXPECT_EQ(scrambled.size(), plain.size());
  EXPECT_EQ(scrambled.reveal().str(), plain);
  EXPECT_EQ(Scrambled::of("").reveal().str(), "");
  EXPECT_EQ(Scrambled().reveal().size(), 0u);
}

TEST(Scrambled, RevealsKeysOfTheirExactLength) {
  std::string bytes(32, '\0');
  // Values run up to 31 * 7 = 217, past the range of a signed char, hence the cast to uint8_t in
  // the comparison below.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7);
  auto key = Scrambled::of(bytes).reveal_key<32>();
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(std::equal(key->bytes().begin(), key->bytes().end(), bytes.begin(), bytes.end(),
                         [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
  EXPECT_FALSE(Scrambled::of(bytes).reveal_key<16>().has_value());
}

TEST(Secret, TextIsFilledInPlaceAndWipedWhenItGoes) {
  // A short text lies inside the object itself, so its bytes can be looked at after the end.
  alignas(SecretText) unsigned char storage[sizeof(SecretText)];
  auto* text = new (storage)
      SecretText(12, [](std::span<char> out) { std::fill(out.begin(), out.end(), 't'); });
  EXPECT_EQ(text->view(), std::string(12, 't'));
  // Called by hand because of the placement new; `storage` outlives the object and can still be
  // read.
  text->~SecretText();
  EXPECT_EQ(std::count(std::begin(storage), std::end(storage), 't'), 0);
}

}  // namespace
}  // namespace qz
