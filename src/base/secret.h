// Secrets in memory: wiping helpers, a fixed-size key and a text that wipe themselves.
// Wiping goes through OPENSSL_cleanse, which the compiler cannot drop as a dead store.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qz {

// Overwrites the bytes with zeros.
void wipe(std::span<uint8_t> bytes);
// Overwrites the text's bytes with zeros and empties it.
void wipe(std::string& text);

// A secret of N bytes (a cipher key, say). Every copy wipes its own bytes when destroyed;
// it has no comparison and no text form, so it cannot end up in a log by accident.
template <size_t N>
class SecretKey {
 public:
  static constexpr size_t kSize = N;

  SecretKey() = default;  // all zeros
  explicit SecretKey(std::span<const uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey() { wipe(bytes_); }

  std::span<const uint8_t, N> bytes() const { return bytes_; }
  // For filling the key in place, so the secret never passes through an unwiped buffer.
  std::span<uint8_t, N> mutable_bytes() { return bytes_; }

 private:
  std::array<uint8_t, N> bytes_{};
};

// A secret text (a token, an address assembled from a scrambled build setting) for the span of
// one use: filled in place, wiped when it goes away. It can be neither copied nor moved, so it
// lives in one scope and no stray copy of its bytes is left behind.
class SecretText {
 public:
  // `size` bytes filled by `fill(std::span<char>)`, so the text never passes through another
  // buffer.
  template <class Fill>
  SecretText(size_t size, Fill&& fill) : text_(size, '\0') {
    std::forward<Fill>(fill)(std::span<char>(text_));
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text_); }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace qz
