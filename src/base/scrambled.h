// Build settings kept scrambled. Some build settings (service addresses, the OpenID client id,
// the resource names, keys) must not stand in the launcher's binary as plain text. Each is
// compiled in as two byte arrays of its length: the value XORed with a pad, and the pad. The
// value is assembled only where it is used, into a SecretText or SecretKey that wipes itself,
// and is gone again when that use ends.
//
// The CMake side, cmake/scrambled.cmake, checks each value when configuring and writes the
// arrays into a generated header:
//   qz_scrambled_header(${dir}/auth/scrambled_settings.h NAMESPACE qz::auth::built_in
//                       TEXT kDiscoveryUrl QZ_OIDC_DISCOVERY_URL)
// Code then reads it as
//   Scrambled url(built_in::kDiscoveryUrl);  // still scrambled: may be kept in a managed state
//   SecretText plain = url.reveal();         // the value, for this one request
// Tests bring their own values through Scrambled::of, so the code under test reads a test value
// exactly as it reads a built-in one.
//
// Threads: a Scrambled never changes once made; any number of threads may reveal it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace qz {

// A value as compiled in: the masked bytes (value XOR pad) and the pad, of equal length.
struct ScrambledData {
  std::span<const uint8_t> masked;
  std::span<const uint8_t> pad;
};

class Scrambled {
 public:
  Scrambled() = default;  // the empty value
  // Copies the compiled-in arrays; the copy is as scrambled as they are.
  explicit Scrambled(const ScrambledData& data);
  // Scrambles `plain` with a fresh random pad: for values that are not compiled in (tests).
  static Scrambled of(std::string_view plain);

  size_t size() const { return masked_.size(); }

  // The plain value, assembled now.
  SecretText reveal() const;
  // The plain value as a key of N bytes; nullopt when the value has another length.
  template <size_t N>
  std::optional<SecretKey<N>> reveal_key() const {
    if (masked_.size() != N)
      return std::nullopt;
    std::optional<SecretKey<N>> key(std::in_place);
    unmask(key->mutable_bytes());
    return key;
  }

 private:
  void unmask(std::span<uint8_t> out) const;

  std::vector<uint8_t> masked_;
  std::vector<uint8_t> pad_;
};

}  // namespace qz
