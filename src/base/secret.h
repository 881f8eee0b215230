// Secrets in memory: wiping helpers and a fixed-size key that wipes itself.
// Wiping goes through OPENSSL_cleanse, which the compiler cannot drop as a dead store.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

}  // namespace qz
