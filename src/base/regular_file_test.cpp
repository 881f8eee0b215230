/*
 * Reads real files in a temporary folder through read_regular_file and read_fd_capped. The first
 * test puts different kinds of things at one path and expects either the whole content or nothing
 * under a cap of ten bytes. The second reads one 13-byte file with several caps and hints and
 * checks that the cap alone limits the result.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, ReadsOnlyARegularFileUpToTheCap) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> prepare;  // makes dir / "in"
    Links links;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a file at the cap", [](const fs::path& d) { test::write_file(d / "in", "0123456789"); },
       Links::kRefuse, "0123456789"},
      {"an empty file", [](const fs::path& d) { test::write_file(d / "in", ""); }, Links::kRefuse,
       ""},
      {"one byte over the cap",
       [](const fs::path& d) { test::write_file(d / "in", "0123456789!"); }, Links::kFollow,
       std::nullopt},
      {"a link, followed",
       [](const fs::path& d) {
         test::write_file(d / "target", "linked");
         fs::create_symlink(d / "target", d / "in");
       },
       Links::kFollow, "linked"},
      {"a link, refused",
       [](const fs::path& d) {
         test::write_file(d / "target", "linked");
         fs::create_symlink(d / "target", d / "in");
       },
       Links::kRefuse, std::nullopt},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / "in"); }, Links::kFollow,
       std::nullopt},
      {"a FIFO nobody writes to",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "in").c_str(), 0600), 0); }, Links::kFollow,
       std::nullopt},
      {"nothing", [](const fs::path&) {}, Links::kFollow, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.prepare(dir.path());
    // Started after the preparation, so only the read is timed. A plain open of a FIFO for reading
    // waits for a writer, which O_NONBLOCK avoids.
    const auto started = std::chrono::steady_clock::now();
    // With the cap at 10, the ten-byte file comes back whole and the eleven-byte one gives
    // nothing, not its first ten bytes.
    EXPECT_EQ(read_regular_file(dir / "in", 10, c.links), c.expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
  }
}

// The hint only sizes the first buffer: a file that is longer than the caller expected (grown, or
// a pipe) is read on, up to one byte past the cap.
TEST(RegularFile, ReadingAnOpenFileGoesPastTheHintAndStopsOneBytePastTheCap) {
  TempDir dir;
  test::write_file(dir / "in", "0123456789abc");
  struct Case {
    size_t max_size;
    size_t size_hint;
    std::string expected;
  };
  // For {10, 2} the buffer starts at 3 bytes and grows to 6 and then to 11, one past the cap,
  // where reading stops with "0123456789a".
  const Case cases[] = {
      {20, 0, "0123456789abc"}, {20, 13, "0123456789abc"}, {20, 100, "0123456789abc"},
      {13, 2, "0123456789abc"}, {10, 2, "0123456789a"},    {10, 13, "0123456789a"},
  };
  for (const Case& c : cases) {
    // Opened again for each case, because reading starts at the descriptor's current offset.
    const UniqueFd fd(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read_fd_capped(fd.get(), c.max_size, c.size_hint), c.expected)
        << c.max_size << " " << c.size_hint;
  }
  // A folder can be opened for reading but not read, so this reaches the branch that returns
  // errno.
  const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(read_fd_capped(folder.get(), 10, 0), std::unexpected(EISDIR));
}

}  // namespace
}  // namespace qz
