// SHA-1, SHA-256 and BLAKE2b-512 digests on OpenSSL: of a buffer, of a stream of chunks, and of a
// file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_md_st;
struct evp_md_ctx_st;

namespace qz {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;
using Blake2b512Digest = std::array<uint8_t, 64>;

Sha1Digest sha1(std::span<const uint8_t> data);
Sha256Digest sha256(std::span<const uint8_t> data);
inline Sha256Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A digest computed over chunks fed one after another, so bytes can be hashed while they
// stream (from a download, say) without being held whole. One object belongs to one thread.
template <size_t N>
class StreamingDigest {
 public:
  StreamingDigest(StreamingDigest&&) noexcept = default;
  StreamingDigest& operator=(StreamingDigest&&) noexcept = default;
  ~StreamingDigest() = default;

  void update(std::span<const uint8_t> chunk);
  void update(std::string_view chunk) {
    update(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
  }
  // The digest of everything fed since construction or the last finish; starts over.
  std::array<uint8_t, N> finish();

 protected:
  explicit StreamingDigest(const evp_md_st* md);

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  const evp_md_st* md_;
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

class Sha1Hasher : public StreamingDigest<20> {
 public:
  Sha1Hasher();
};

class Sha256Hasher : public StreamingDigest<32> {
 public:
  Sha256Hasher();
};

// BLAKE2b with a 64-byte digest (what minisign signs in its pre-hashed form).
class Blake2b512Hasher : public StreamingDigest<64> {
 public:
  Blake2b512Hasher();
};

// Digests of a whole file, read in chunks. Failures name the file: "failed to open {path}: {os
// error}" or "failed to read {path}: {os error}".
Result<Sha1Digest> sha1_file(const std::filesystem::path& path);
Result<Sha256Digest> sha256_file(const std::filesystem::path& path);
Result<Blake2b512Digest> blake2b512_file(const std::filesystem::path& path);
// The SHA-1 or SHA-256 of what is left to read from an open descriptor, which stays open; on
// failure the errno of the failed read, for callers that report the operating system's code.
std::expected<Sha1Digest, int> sha1_fd(int fd);
std::expected<Sha256Digest, int> sha256_fd(int fd);

// Lower-case hex of any byte span.
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace qz
