/*
 * Checks the writer at three levels: exact bytes collected in a string, refusals and sink failures
 * seen through counting sinks, and whole archives read back by GNU tar, bsdtar and the project's
 * own reader. The byte tests pin the layout down to the checksum, so a change to any header field
 * shows there first. The last test needs both tar programs installed and works on files in a
 * temporary directory.
 */
#include "base/tar_writer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/tar_header.h"
#include "base/tar_reader.h"
#include "testing/bytes.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::tar {
namespace {

namespace fs = std::filesystem;
using test::output_of;
using test::run_or_throw;
using test::shell_quote;

using test::byte_view;

// A writer into a string.
struct Archive {
  // The sink captures `this`, so a copied or moved Archive would still append to the first
  // object's bytes. Chained calls on a temporary work because it lives until the full expression
  // ends and finish() returns a copy.
  std::string bytes;
  Writer writer{[this](std::span<const uint8_t> chunk) -> Result<void> {
    bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  }};

  Archive& add(std::string_view path, std::string_view content) {
    auto added = writer.append_file(path, byte_view(content));
    // EXPECT and not ASSERT, which can only be used in functions returning void.
    EXPECT_TRUE(added) << path << ": " << (added ? "" : added.error());
    return *this;
  }
  std::string finish() {
    EXPECT_TRUE(writer.finish());
    return bytes;
  }
};

std::string nul(size_t n) {
  return std::string(n, '\0');
}

TEST(TarWriter, WritesTheExactHeaderBytes) {
  // The checksum counts its own field as eight spaces: the other bytes add up to 3677, and 3677 +
  // 256 = 3933, octal 7535. Literals holding a NUL are given with their length, or the string
  // would stop at it.
  const std::string header = "data/ui/title.png" + nul(83) +     // name
                             std::string("0000644\0", 8) +       // mode
                             nul(16) +                           // uid, gid
                             std::string("00000000005\0", 12) +  // size
                             std::string("00000000000\0", 12) +  // mtime
                             std::string("0007535\0", 8) +       // checksum
                             nul(1) +                            // type flag
                             nul(100) +                          // link name
                             std::string("ustar  \0", 8) +       // GNU magic and version
                             nul(247);
  ASSERT_EQ(header.size(), 512u);
  EXPECT_EQ(Archive().add("data/ui/title.png", "hello").finish(),
            header + "hello" + nul(507) + nul(1024));
}

TEST(TarWriter, AnEmptyArchiveIsTwoZeroBlocks) {
  EXPECT_EQ(Archive().finish(), nul(1024));
}

TEST(TarWriter, LongPathsGoIntoALongLinkEntry) {
  const std::string p101(101, 'b');
  const std::string long_link_header = "././@LongLink" + nul(87) + std::string("0000644\0", 8) +
                                       std::string("0000000\0", 8) +       // uid
                                       std::string("0000000\0", 8) +       // gid
                                       std::string("00000000146\0", 12) +  // 102 bytes
                                       std::string("00000000000\0", 12) +
                                       std::string("0007774\0", 8) + "L" + nul(100) +
                                       std::string("ustar  \0", 8) + nul(247);
  ASSERT_EQ(long_link_header.size(), 512u);
  std::string archive = Archive().add(p101, "x").finish();
  // Four blocks come before the end marker: the long-link header, the path with its NUL padded to
  // 512, the file's own header, and "x" padded to 512. The file's header therefore starts at byte
  // 1024.
  ASSERT_EQ(archive.size(), 4u * 512 + 1024);
  EXPECT_EQ(archive.substr(0, 512), long_link_header);
  EXPECT_EQ(archive.substr(512, 512), p101 + nul(411));
  EXPECT_EQ(archive.substr(1024, 100), p101.substr(0, 100));

  struct Case {
    std::string name;
    std::string path;
    std::string name_field;  // the entry's own 100-byte name field
    bool long_link;
  };
  const std::string euro = "\xE2\x82\xAC", e_acute = "\xC3\xA9";
  // The two UTF-8 cases sit on either side of the limit. After 98 letters a 3-byte character would
  // end at byte 101, so it is dropped whole and two NULs remain; a 2-byte one ends exactly at 100
  // and is kept.
  const std::vector<Case> cases = {
      {"100 bytes fill the field without a NUL", std::string(100, 'a'), std::string(100, 'a'),
       false},
      {"101 bytes", p101, std::string(100, 'b'), true},
      {"a 3-byte character across byte 100 is cut before it", std::string(98, 'a') + euro + "b",
       std::string(98, 'a') + nul(2), true},
      {"a 2-byte character ending at byte 100 stays", std::string(98, 'a') + e_acute + "c",
       std::string(98, 'a') + e_acute, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = Archive().add(c.path, "").finish();
    // Offset of the file's own header. A 101-byte path takes 102 bytes with its NUL, padded to
    // 512, so the header is at 1024; without a long-link entry it is at 0.
    size_t header = c.long_link ? 512 + padded_size(c.path.size() + 1) : 0;
    EXPECT_EQ(bytes.size(), header + 512 + 1024);
    EXPECT_EQ(bytes.substr(header, 100), c.name_field);
    if (c.long_link) {
      EXPECT_EQ(bytes.substr(512, c.path.size() + 1), c.path + nul(1));
    }
  }
}

TEST(TarWriter, RefusesUnsafePathsBeforeWritingAnything) {
  struct Case {
    std::string path;
    std::string error;
  };
  // The last path is built with its length of 11, so the NUL stays inside it and ".png" is not
  // lost.
  const std::vector<Case> cases = {
      {"", "the path is empty"},
      {"/etc/passwd", "the path is absolute"},
      {"\\data\\x.png", "the path is absolute"},
      {"..", "the path has a '..' component"},
      {"../x.png", "the path has a '..' component"},
      {"data/../../x.png", "the path has a '..' component"},
      {"data/..", "the path has a '..' component"},
      {"data\\..\\x.png", "the path has a '..' component"},
      {std::string("data/x\0.png", 11), "the path contains a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    size_t calls = 0;
    Writer writer([&](std::span<const uint8_t>) -> Result<void> {
      ++calls;
      return {};
    });
    EXPECT_EQ(writer.append_file(c.path, byte_view("x")), fail(c.error));
    EXPECT_EQ(calls, 0u);
  }
  // Dots that are part of a name are fine.
  Archive ok;
  ok.add("..a/b..", "").add("data/.../x", "").add("./x", "");
}

TEST(TarWriter, PassesTheSinkFailureOn) {
  // A 150-byte path makes the first three sink calls the long-link header, the 151 name bytes and
  // their 361 bytes of padding, so each step of that entry fails once. Only the chosen call fails;
  // an error that was ignored there would be lost, as later calls succeed.
  for (int failing_call : {0, 1, 2}) {
    int call = 0;
    Writer writer([&](std::span<const uint8_t>) -> Result<void> {
      if (call++ == failing_call)
        return fail("No space left on device (os error 28)");
      return {};
    });
    EXPECT_EQ(writer.append_file(std::string(150, 'p'), byte_view("content")),
              fail("No space left on device (os error 28)"));
  }
  Writer writer([](std::span<const uint8_t>) -> Result<void> { return fail("closed"); });
  EXPECT_EQ(writer.finish(), fail("closed"));
}

TEST(TarWriter, GnuTarAndBsdtarListAndExtractWhatItWrites) {
  TempDir dir;
  // 2000 bytes span four blocks and need 48 bytes of padding. Since 7 is odd, the pattern runs
  // through all 256 byte values, NUL and newline included.
  std::string big(2000, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  // Some names are split into two literals because a hex escape takes in every hex digit after it:
  // the "e" or "d" that follows would become part of the escape.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"data/ui/title.png", "hello"},
      {std::string(100, 'a'), "exactly one hundred"},
      {std::string(101, 'b'), "one more"},
      {std::string(155, 'p') + "/" + std::string(100, 'n'), "deep"},
      {"sound/schn\xC3\xA9"
       "e_\xE2\x98\x83.wav",
       big},
      {std::string(98, 'c') + "\xE2\x82\xAC"
                              "d",
       "cut character"},
      {"empty", ""},
  };
  Archive archive;
  for (const auto& [path, content] : files)
    archive.add(path, content);
  const fs::path tar = dir / "a.tar";
  // The temporary stream closes at the end of this statement, so the whole archive is on disk
  // before the tools open it.
  std::ofstream(tar, std::ios::binary) << archive.finish();

  // A UTF-8 locale, with literal quoting for GNU tar, keeps the tools from escaping the non-ASCII
  // names, which are compared byte for byte.
  const std::string env = "LC_ALL=C.UTF-8 ";
  std::string expected_list;
  for (const auto& [path, content] : files)
    expected_list += path + "\n";
  for (std::string tool : {"tar --quoting-style=literal", "bsdtar"}) {
    SCOPED_TRACE(tool);
    std::string quoted = shell_quote(tar);
    // Listing: no warning on stderr, exit status 0, every path as written.
    EXPECT_EQ(output_of(env + tool + " -tvf " + quoted + " 2>&1 >/dev/null"), "");
    // A second run for the exit status, which output_of does not report.
    run_or_throw(env + tool + " -tvf " + quoted + " >/dev/null 2>&1");
    EXPECT_EQ(output_of(env + tool + " -tf " + quoted), expected_list);
    for (size_t i = 0; i < files.size(); ++i) {
      fs::path want = dir / fmt::format("want{}", i), got = dir / fmt::format("got{}", i);
      std::ofstream(want, std::ios::binary) << files[i].second;
      // Asking for the member by its full path shows that the tool took the long name and not the
      // cut one. cmp runs only if extraction succeeded, and either failure throws.
      run_or_throw(env + tool + " -xOf " + quoted + " " + shell_quote(files[i].first) + " >" +
                   shell_quote(got) + " && cmp " + shell_quote(want) + " " + shell_quote(got));
    }
  }

  // And our reader gives back the same files.
  auto reader = Reader::open(tar);
  ASSERT_TRUE(reader);
  for (const auto& [path, content] : files) {
    auto entry = reader->next();
    // Two checks in one: the read did not fail, and it gave an entry and not the end of the
    // archive.
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->path, path);
    // The long-link entries do not surface here: each file takes one next(), with its full path
    // and the NUL type that append_file writes.
    EXPECT_EQ((*entry)->type, '\0');
    auto read = reader->read_content();
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(read->begin(), read->end()), content);
  }
  EXPECT_EQ(reader->next(), std::nullopt);
}

}  // namespace
}  // namespace qz::tar
