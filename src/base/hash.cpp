#include "base/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "base/errno_text.h"
#include "base/unique_fd.h"

namespace qz {
namespace {

// Fetched once per process: an implicit fetch on every digest costs a provider lookup.
const EVP_MD* fetched(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr)
    throw std::runtime_error(fmt::format("digest {} is not available", name));
  return md;
}

const EVP_MD* sha1_md() {
  static const EVP_MD* md = fetched("SHA1");
  return md;
}

const EVP_MD* sha256_md() {
  static const EVP_MD* md = fetched("SHA256");
  return md;
}

const EVP_MD* blake2b512_md() {
  static const EVP_MD* md = fetched("BLAKE2B-512");
  return md;
}

template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::span<const uint8_t> data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N)
    throw std::runtime_error("digest failed");
  return out;
}

// The one file-hashing loop: reads `fd` to its end through a large buffer (few system calls for
// big files), feeding every chunk to the hasher. On failure, the errno of the read. 128 KiB: the
// buffer and the page-cache pages copied into it still fit a core's L2 cache together, so the
// hash reads the buffer from there (256 KiB hashed measurably slower); the buffer is not cleared,
// which would cost more than hashing a small file.
template <typename Hasher>
std::expected<decltype(std::declval<Hasher>().finish()), int> digest_fd(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Hasher hasher;
  constexpr size_t kBufferSize = 128 * 1024;
  const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), kBufferSize);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(errno);
    }
    if (got == 0)
      return hasher.finish();
    hasher.update(std::span<const uint8_t>(buffer.get(), static_cast<size_t>(got)));
  }
}

template <typename Hasher>
Result<decltype(std::declval<Hasher>().finish())> digest_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return fail(fmt::format("failed to open {}: {}", path.string(), errno_text(errno)));
  auto digest = digest_fd<Hasher>(fd.get());
  if (!digest)
    return fail(fmt::format("failed to read {}: {}", path.string(), errno_text(digest.error())));
  return *digest;
}

}  // namespace

Sha1Digest sha1(std::span<const uint8_t> data) {
  return digest<20>(sha1_md(), data);
}
Sha256Digest sha256(std::span<const uint8_t> data) {
  return digest<32>(sha256_md(), data);
}

template <size_t N>
void StreamingDigest<N>::Free::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

template <size_t N>
StreamingDigest<N>::StreamingDigest(const evp_md_st* md) : md_(md), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex2(ctx_.get(), md_, nullptr) != 1)
    throw std::runtime_error("digest failed");
}

template <size_t N>
void StreamingDigest<N>::update(std::span<const uint8_t> chunk) {
  if (EVP_DigestUpdate(ctx_.get(), chunk.data(), chunk.size()) != 1)
    throw std::runtime_error("digest failed");
}

template <size_t N>
std::array<uint8_t, N> StreamingDigest<N>::finish() {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) != 1 || len != N ||
      EVP_DigestInit_ex2(ctx_.get(), md_, nullptr) != 1)
    throw std::runtime_error("digest failed");
  return out;
}

template class StreamingDigest<20>;
template class StreamingDigest<32>;
template class StreamingDigest<64>;

Sha1Hasher::Sha1Hasher() : StreamingDigest<20>(sha1_md()) {}
Sha256Hasher::Sha256Hasher() : StreamingDigest<32>(sha256_md()) {}
Blake2b512Hasher::Blake2b512Hasher() : StreamingDigest<64>(blake2b512_md()) {}

Result<Blake2b512Digest> blake2b512_file(const std::filesystem::path& path) {
  return digest_file<Blake2b512Hasher>(path);
}

Result<Sha1Digest> sha1_file(const std::filesystem::path& path) {
  return digest_file<Sha1Hasher>(path);
}

Result<Sha256Digest> sha256_file(const std::filesystem::path& path) {
  return digest_file<Sha256Hasher>(path);
}

std::expected<Sha1Digest, int> sha1_fd(int fd) {
  return digest_fd<Sha1Hasher>(fd);
}

std::expected<Sha256Digest, int> sha256_fd(int fd) {
  return digest_fd<Sha256Hasher>(fd);
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace qz
