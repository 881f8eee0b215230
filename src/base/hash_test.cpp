/*
 * Checks the digests against fixed hex values, streaming against one-shot hashing, and whole files
 * against the sha1sum, sha256sum and b2sum programs, which must be installed. The file tests write
 * their inputs into a temporary directory.
 */
#include "base/hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "testing/bytes.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using test::byte_view;

// The digest field of a `sha1sum`/`sha256sum` line.
std::string tool_digest(const std::string& tool, const fs::path& file) {
  std::string line = test::run_program({tool, file.string()}).out;
  // The digest stands before the first space; a line without a space comes back whole.
  return line.substr(0, line.find(' '));
}

class HashFileTest : public ::testing::Test {
 protected:
  fs::path write_random_file(const std::string& name, size_t size) {
    // The size is the seed, so a file of a given size has the same bytes on every run.
    std::mt19937 gen(static_cast<unsigned>(size));
    std::vector<char> data(size);
    for (char& c : data)
      c = static_cast<char>(gen());
    fs::path path = temp_ / name;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    return path;
  }

  TempDir temp_;
  // Refers into temp_, which must therefore be declared first.
  const fs::path& dir_ = temp_.path();
};

TEST(Hash, KnownDigestsOfShortTexts) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha1(byte_view("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Hash, StreamingInChunksMatchesOneShotAndStartsOverAfterFinish) {
  std::string text(10000, '\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(i * 7);
  // 63 and 64 lie at the 64-byte block size of SHA-1 and SHA-256, so chunks both straddle and fill
  // blocks. With 63 the last chunk is the 46 bytes left over.
  for (size_t chunk : {size_t{1}, size_t{63}, size_t{64}, size_t{4096}, text.size()}) {
    SCOPED_TRACE(chunk);
    Sha1Hasher h1;
    Sha256Hasher h256;
    for (size_t at = 0; at < text.size(); at += chunk) {
      h1.update(std::string_view(text).substr(at, chunk));
      h256.update(std::string_view(text).substr(at, chunk));
    }
    EXPECT_EQ(h1.finish(), sha1(byte_view(text)));
    EXPECT_EQ(h256.finish(), sha256(text));
    // After finish the hasher is fresh again.
    h1.update("abc");
    EXPECT_EQ(to_hex(h1.finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Nothing was fed since the last finish, so this is the digest of empty input.
    EXPECT_EQ(h256.finish(), sha256(""));
  }
}

TEST_F(HashFileTest, FileDigestsAgreeWithCoreutils) {
  // The largest size takes 24 full reads of the 128 KiB buffer and then 7 bytes more.
  for (size_t size : {size_t{0}, size_t{1}, size_t{3 * 1024 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    fs::path file = write_random_file("f" + std::to_string(size), size);
    Result<Sha1Digest> d1 = sha1_file(file);
    ASSERT_TRUE(d1) << d1.error();
    EXPECT_EQ(to_hex(*d1), tool_digest("sha1sum", file));
    Result<Sha256Digest> d256 = sha256_file(file);
    ASSERT_TRUE(d256) << d256.error();
    EXPECT_EQ(to_hex(*d256), tool_digest("sha256sum", file));
    // A fresh descriptor stands at offset 0, so "what is left to read" is the whole file.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::expected<Sha256Digest, int> from_fd = sha256_fd(fd.get());
    ASSERT_TRUE(from_fd) << from_fd.error();
    EXPECT_EQ(*from_fd, *d256);
    Result<Blake2b512Digest> b2 = blake2b512_file(file);
    ASSERT_TRUE(b2) << b2.error();
    EXPECT_EQ(to_hex(*b2), tool_digest("b2sum", file));
  }
}

TEST_F(HashFileTest, FailuresNameTheFile) {
  fs::path missing = dir_ / "missing.bin";
  Result<Sha1Digest> r = sha1_file(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to open " + missing.string() + ": No such file or directory");

  Result<Sha256Digest> d = sha256_file(dir_);  // a directory opens, but cannot be read
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "failed to read " + dir_.string() + ": Is a directory");
}

}  // namespace
}  // namespace qz
