/*
 * Compares the file hash with the system's sha1sum over a range of sizes, and checks that entries
 * other than regular files are refused with the exact error and without blocking. Both tests work
 * through a root opened on a temporary directory.
 */
#include "gamefiles/file_hash.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;

class FileHashTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.emplace(RootDir::open(temp_.path()).value()); }

  TempDir temp_;
  std::optional<RootDir> root_;
};

TEST_F(FileHashTest, EqualsSha1sum) {
  // Around the 8 KiB reads of other hashers and well past our own buffer.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{3} * 1024 * 1024}) {
    SCOPED_TRACE(size);
    std::vector<char> data(size);
    // Seeded with the size, so each run hashes the same bytes and a failure can be repeated.
    std::mt19937 gen(static_cast<unsigned>(size));
    for (char& c : data)
      c = static_cast<char>(gen());
    const std::string name = "file" + std::to_string(size);
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before it is hashed.
    std::ofstream(temp_ / name, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(size));
    OsResult<std::string> hex = sha1_file_hex(*root_, name);
    ASSERT_TRUE(hex) << hex.error().text;
    const std::string sha1sum =
        test::output_of("sha1sum " + test::shell_quote((temp_ / name).string()));
    // sha1sum prints the digest and then the file name; the first 40 characters are the digest.
    EXPECT_EQ(*hex, sha1sum.substr(0, 40));
  }
  std::ofstream(temp_ / "empty");
  EXPECT_EQ(sha1_file_hex(*root_, "empty").value(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(FileHashTest, RefusesWhatIsNotARegularFileAtOnce) {
  const std::string blob = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string link = "a9993e364706816aba3e25717850c26c9cd0d89d";
  std::ofstream(temp_ / "target") << "abc";
  fs::create_symlink("target", temp_ / link);
  // Named like a blob, so only its kind can be the reason for the refusal.
  ASSERT_EQ(::mkfifo((temp_ / blob).c_str(), 0644), 0);  // nobody ever writes to it
  fs::create_directory(temp_ / "dir");
  struct Case {
    const char* rel;
    OsError error;
  };
  // "target/x" uses a regular file as a directory, which fails on the way to the entry and not at
  // the entry itself.
  const Case cases[] = {
      {"missing", OsError{2, "No such file or directory (os error 2)"}},
      {blob.c_str(), OsError::without_code("not a regular file")},
      {link.c_str(), OsError{40, "Too many levels of symbolic links (os error 40)"}},
      {"dir", OsError::without_code("not a regular file")},
      {"target/x", OsError{20, "Not a directory (os error 20)"}},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases)
    EXPECT_EQ(sha1_file_hex(*root_, c.rel).error(), c.error) << c.rel;
  // A wide bound for five refusals that should take almost no time; waiting on the FIFO would
  // break it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace qz::gamefiles
