/*
 * Reads minisign key and signature files into fixed-size fields and checks a file against them
 * with OpenSSL's Ed25519. Both readers split the text into lines, decode each Base64 line to an
 * exact length and copy the parts from fixed offsets; the Base64 entry points first undo one more
 * layer of encoding. verify_file then compares key ids, checks the signature over the file's
 * digest or its mapped bytes, and last checks the global signature over the trusted comment. Each
 * step returns its own error, so the first failed check decides the message.
 */
#include "app/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/errno_text.h"
#include "base/hash.h"

namespace qz::app::minisign {
namespace {

// This prefix contains the trusted one from its third letter on, so the readers test with
// starts_with; a search would take one for the other.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text's lines, without their "\n" or "\r\n"; a final line break ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // while "a\n\n" gives "a" and an empty line, which counts towards the line total.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    // Without a further line break, substr has already taken the whole rest.
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Undoes only the outer encoding. The text it returns still holds Base64 lines, which decode_line
// handles later.
Result<std::string> decode_file(std::string_view base64, std::string_view what) {
  auto bytes = base64_decode(base64);
  if (!bytes)
    return fail(fmt::format("invalid {}: {}", what, bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

// One Base64 line of a key or signature file, which must decode to exactly `size` bytes.
Result<std::vector<uint8_t>> decode_line(std::string_view line,
                                         size_t size,
                                         std::string_view what,
                                         std::string_view part) {
  auto bytes = base64_decode(line);
  if (!bytes)
    return fail(fmt::format("invalid {}: {}", what, bytes.error()));
  // The callers copy from fixed offsets without further checks, so this exact length is what keeps
  // those copies inside the vector.
  if (bytes->size() != size)
    return fail(fmt::format("invalid {}: the {} is {} bytes, expected {}", what, part,
                            bytes->size(), size));
  return bytes;
}

// Lets unique_ptr release the OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Returns false for a bad signature and for any OpenSSL failure alike, so verify_file reports both
// as a mismatch.
bool ed25519_verify(const PublicKey& key,
                    std::span<const uint8_t, 64> signature,
                    std::span<const uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing and takes the whole
  // message in one call.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // The call can return 0 or a negative value on failure, so only exactly 1 counts as a match.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// The whole file mapped into memory, for the legacy form, whose signature covers the file itself.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return fail(fmt::format("failed to open {}: {}", path.string(), errno_text(errno)));
    struct stat st {};
    MappedFile file;
    if (::fstat(fd, &st) != 0) {
      // close may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd);
      return fail(fmt::format("failed to read {}: {}", path.string(), errno_text(err)));
    }
    file.size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero. An empty file therefore keeps a null pointer and size 0 and
    // is verified as an empty message.
    if (file.size_ > 0) {
      void* at = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (at == MAP_FAILED) {
        int err = errno;
        ::close(fd);
        return fail(fmt::format("failed to read {}: {}", path.string(), errno_text(err)));
      }
      file.data_ = static_cast<const uint8_t*>(at);
    }
    ::close(fd);
    // The mapping stays valid after the descriptor is closed; only the destructor ends it.
    return file;
  }
  // Clearing the source's pointer leaves exactly one object to unmap the memory.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr)
      ::munmap(const_cast<uint8_t*>(data_), size_);
  }
  // The span borrows the mapping and must not outlive this object.
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

Result<PublicKey> PublicKey::from_base64_file(std::string_view base64) {
  auto text = decode_file(base64, "public key");
  if (!text)
    return fail(std::move(text.error()));
  // The decoded text is local, which is fine because PublicKey copies everything into its own
  // arrays.
  return from_file_text(*text);
}

Result<PublicKey> PublicKey::from_file_text(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.empty() || !lines[0].starts_with(kUntrusted))
    return fail("invalid public key: the first line is not an untrusted comment");
  // A blank line after the key line counts as a third line and is refused.
  if (lines.size() != 2)
    return fail("invalid public key: expected a comment line and a key line");
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 0, 2 and 10 below.
  auto bytes = decode_line(lines[1], 42, "public key", "key");
  if (!bytes)
    return fail(std::move(bytes.error()));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("invalid public key: unsupported algorithm");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> Signature::from_base64_file(std::string_view base64) {
  auto text = decode_file(base64, "signature");
  if (!text)
    return fail(std::move(text.error()));
  return from_file_text(*text);
}

Result<Signature> Signature::from_file_text(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.empty() || !lines[0].starts_with(kUntrusted))
    return fail("invalid signature: the first line is not an untrusted comment");
  if (lines.size() != 4)
    return fail(fmt::format("invalid signature: {} lines, expected 4", lines.size()));
  if (!lines[2].starts_with(kTrusted))
    return fail("invalid signature: the third line is not a trusted comment");
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto signature = decode_line(lines[1], 74, "signature", "signature");
  if (!signature)
    return fail(std::move(signature.error()));
  auto global = decode_line(lines[3], 64, "signature", "global signature");
  if (!global)
    return fail(std::move(global.error()));
  Signature out;
  const std::vector<uint8_t>& s = *signature;
  // The case of the second letter decides what verify_file passes to the check: the digest for
  // "ED", the file's bytes for "Ed".
  if (s[0] == 'E' && s[1] == 'D')
    out.prehashed = true;
  else if (s[0] == 'E' && s[1] == 'd')
    out.prehashed = false;
  else
    return fail("invalid signature: unsupported algorithm");
  std::copy_n(s.begin() + 2, 8, out.key_id.begin());
  std::copy_n(s.begin() + 10, 64, out.signature.begin());
  // Has to stay byte for byte as written, since the global signature covers it; only the prefix
  // and the line break are left out.
  out.trusted_comment = lines[2].substr(kTrusted.size());
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::string key_id_text(const KeyId& id) {
  // minisign prints the id as a little-endian 64-bit number, in hex without leading zeros.
  uint64_t number = 0;
  // Starts at the last byte, the most significant one. An id of 01 02 followed by six zero bytes
  // becomes 0x201 and prints as "201".
  for (auto it = id.rbegin(); it != id.rend(); ++it)
    number = (number << 8) | *it;
  return fmt::format("{:X}", number);
}

Result<void> verify_file(const PublicKey& key,
                         const Signature& signature,
                         const std::filesystem::path& file) {
  // Compared before the file is touched, so a wrong key is reported as such even when the file
  // cannot be read.
  if (signature.key_id != key.key_id)
    return fail(fmt::format("the signature was made with key {}, not with the trusted key {}",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  bool matches = false;
  if (signature.prehashed) {
    // In this form the signed message is the 64-byte digest, not the file.
    auto digest = blake2b512_file(file);
    if (!digest)
      return fail(std::move(digest.error()));
    matches = ed25519_verify(key, signature.signature, *digest);
  } else {
    auto mapped = MappedFile::open(file);
    if (!mapped)
      return fail(std::move(mapped.error()));
    matches = ed25519_verify(key, signature.signature, mapped->bytes());
  }
  if (!matches)
    return fail("the signature does not match the file");
  // The signature comes first, which ties the comment to this one signature. With the comment
  // "release 1.2.0" the message is 64 + 13 = 77 bytes.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, signature.global_signature, global))
    return fail("the trusted comment's signature does not match");
  return {};
}

}  // namespace qz::app::minisign
