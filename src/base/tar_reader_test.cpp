/*
 * Tests the reader against archives written by GNU tar and bsdtar and against blocks built by
 * hand. RawHeader, entry() and padded() build the latter byte by byte, so a case can hold damage
 * that a real writer would not produce. Most archives go through read_both_forms(), which reads
 * them from a file and from memory and expects the same result, either a list of Items or the
 * first failure. The tests at the end drive a Reader directly, to check what it does between calls
 * and who closes the descriptor.
 */
#include "base/tar_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/tar_header.h"
#include "base/tar_writer.h"
#include "testing/bytes.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::tar {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::run_or_throw;
using test::shell_quote;

// What the tests compare of an entry. Its size and offset are left out and checked separately
// where they matter.
struct Item {
  std::string path;
  char type;
  std::string content;
  bool operator==(const Item&) const = default;
};

// Lets GoogleTest print an Item in a failed comparison. The NUL type flag of old archives is shown
// as '@', because a raw NUL would be invisible.
void PrintTo(const Item& item, std::ostream* os) {
  *os << "'" << (item.type ? item.type : '@') << "' " << item.path << " (" << item.content.size()
      << " bytes)";
}

// Shows either the failure's text or the items, so that a mismatch between the two kinds of result
// can be read.
void PrintTo(const Result<std::vector<Item>>& items, std::ostream* os) {
  if (!items) {
    *os << "failure \"" << items.error() << "\"";
    return;
  }
  *os << testing::PrintToString(*items);
}

using test::bytes_of;

// Every entry with its content, or the first failure.
Result<std::vector<Item>> read_all(Reader reader) {
  // Takes the reader by value, so the reader and its source are gone when this returns. Content
  // that cannot be read ends the walk just as a bad header does.
  std::vector<Item> items;
  for (;;) {
    auto entry = reader.next();
    if (!entry)
      return fail(entry.error());
    if (!*entry)
      return items;
    auto content = reader.read_content();
    if (!content)
      return fail(content.error());
    items.push_back(
        {(*entry)->path, (*entry)->type, std::string(content->begin(), content->end())});
  }
}

// Reads the archive as a file and from memory; the two forms must agree.
Result<std::vector<Item>> read_both_forms(const fs::path& archive) {
  auto file_reader = Reader::open(archive);
  // A file that does not open is reported at once, and the memory form is not tried.
  if (!file_reader)
    return fail(file_reader.error());
  // Kept in a local because a reader over memory only refers to the bytes.
  Bytes bytes = test::read_file_bytes(archive);
  auto from_file = read_all(std::move(*file_reader));
  auto from_memory = read_all(Reader::over_memory(bytes));
  EXPECT_EQ(from_file, from_memory);
  return from_file;
}

// Gives an expected error text the type that read_bytes() returns, so that the two can be compared
// directly.
Result<std::vector<Item>> failure(std::string text) {
  return fail(std::move(text));
}

Result<std::vector<Item>> read_bytes(std::string_view bytes) {
  TempDir dir;
  test::write_file(dir / "a.tar", bytes);
  return read_both_forms(dir / "a.tar");
}

// The files every peer archive is made of. The sparse file has eleven 4 KiB pieces of data with
// holes between them: more than the four pieces a GNU sparse header holds, so GNU tar follows it
// with extension blocks.
struct PeerTree {
  // Lengths at the edges of the header fields: 100 bytes fill the name field with no room for a
  // NUL, 101 are one too many and have no '/' to split at, and 155 + 1 + 100 fill prefix and name
  // exactly.
  static inline const std::string k100 = std::string(100, 'a');
  static inline const std::string k101 = std::string(101, 'b');
  static inline const std::string k256 = std::string(155, 'p') + "/" + std::string(100, 'n');
  // Written as two literals because the 'e' after "\xA9" is a hex digit and would be taken into
  // the escape.
  static inline const std::string kSnow =
      "schn\xC3\xA9"
      "e_\xE2\x98\x83.txt";

  TempDir dir;
  std::string sparse_data;  // the pieces, one after another
  std::string sparse_file;  // the whole file, holes as zeros

  PeerTree() {
    fs::path src = dir / "src";
    fs::create_directories(src / std::string(155, 'p'));
    test::write_file(src / k100, "hello\n");
    test::write_file(src / k101, "world\n");
    test::write_file(src / k256, "deep\n");
    test::write_file(src / kSnow, "snow\n");
    fs::create_symlink(kSnow, src / "link");
    // The member lists name a100 before this link, so the archive already holds the file's content
    // and the link is stored as a type '1' entry without any.
    fs::create_hard_link(src / k100, src / "hard");
    fs::create_directory(src / "dir");
    if (::mkfifo((src / "fifo").c_str(), 0644) != 0)
      throw std::runtime_error("mkfifo failed");
    // 13 * 65536 = 851,968 bytes. Piece k lies at k * 65536 and the last ends at 724,992, so the
    // file begins and ends with a hole.
    sparse_file.assign(13 * 65536, '\0');
    for (int k = 1; k <= 11; ++k) {
      // Each piece is filled with its own number, so a piece that is lost or out of order changes
      // the content.
      std::string piece(4096, static_cast<char>(k));
      sparse_data += piece;
      sparse_file.replace(static_cast<size_t>(k) * 65536, piece.size(), piece);
    }
    {
      // Seeking past the end before each write leaves the holes unwritten. The inner scope closes
      // the stream, and so flushes it, before the file is resized.
      std::ofstream out(src / "sparse", std::ios::binary);
      for (int k = 1; k <= 11; ++k) {
        out.seekp(k * 65536);
        // Piece k starts at (k - 1) * 4096 in sparse_data, where the pieces lie without gaps.
        out.write(sparse_data.data() + (k - 1) * 4096, 4096);
      }
    }
    // Adds the hole at the end, which no write has reached.
    fs::resize_file(src / "sparse", sparse_file.size());
    // Comes last in the lists, after the sparse file: it is found only if the sparse map and
    // content were passed over by the right amount.
    test::write_file(src / "zz_after", "after\n");
  }

  // The entry each member should give, `regular` being the archive's type flag for files and
  // `sparse` the one for the sparse file ('S': only its pieces are stored).
  Item expected(std::string_view member, char regular, char sparse) const {
    // Links, the directory and the fifo have the same type in every format and no content; a
    // directory's path gains a trailing '/'. A member not named here falls through to zz_after.
    if (member == "a100")
      return {k100, regular, "hello\n"};
    if (member == "b101")
      return {k101, regular, "world\n"};
    if (member == "deep256")
      return {k256, regular, "deep\n"};
    if (member == "snow")
      return {kSnow, regular, "snow\n"};
    if (member == "link")
      return {"link", '2', ""};
    if (member == "hard")
      return {"hard", '1', ""};
    if (member == "dir")
      return {"dir/", '5', ""};
    if (member == "fifo")
      return {"fifo", '6', ""};
    if (member == "sparse")
      return {"sparse", sparse, sparse == 'S' ? sparse_data : sparse_file};
    return {"zz_after", regular, "after\n"};
  }

  std::string file_name(std::string_view member) const {
    // Only the path is used, so the two type flags passed here do not matter. The list for tar
    // names the directory without the '/' that its entry carries.
    std::string path = expected(member, '0', '0').path;
    return path == "dir/" ? "dir" : path;
  }
};

TEST(TarReader, ReadsWhatGnuTarAndBsdtarWrite) {
  PeerTree tree;
  const std::vector<std::string> all = {"a100", "b101", "deep256", "snow",   "link",
                                        "hard", "dir",  "fifo",    "sparse", "after"};
  // Keeps the order of `all`, because the entries are compared in archive order.
  auto without = [&](std::vector<std::string> left_out) {
    std::vector<std::string> members;
    for (const std::string& m : all)
      if (std::find(left_out.begin(), left_out.end(), m) == left_out.end())
        members.push_back(m);
    return members;
  };
  struct Row {
    std::string command;  // {list} and {out} are filled in
    std::vector<std::string> members;
    char regular;
    char sparse;
  };
  // Recursion is switched off, here and with -n for bsdtar, so that a directory adds one entry and
  // the archive holds exactly the listed members.
  const std::string gnu = "tar -C {src} --no-recursion -T {list} -cf {out} ";
  const std::string bsd = "bsdtar -C {src} -n -T {list} -cf {out} ";
  // With 'S' the expected content is only the pieces, 11 * 4096 = 45,056 bytes; in the other rows
  // it is the whole file with its holes as zeros. The v7 row leaves out both long names, since
  // that format has no prefix field, and expects a NUL type flag for files.
  const std::vector<Row> rows = {
      {gnu + "--format=gnu --sparse", all, '0', 'S'},
      {gnu + "--format=oldgnu --sparse", all, '0', 'S'},
      {gnu + "--format=posix", all, '0', '0'},
      // ustar's name and prefix fields hold at most 256 bytes, split at a '/'.
      {gnu + "--format=ustar", without({"b101"}), '0', '0'},
      {gnu + "--format=v7", without({"b101", "deep256", "fifo"}), '\0', '\0'},
      {bsd + "--format ustar", without({"b101"}), '0', '0'},
      {bsd + "--format pax --no-read-sparse", all, '0', '0'},
      {bsd + "--format gnutar", all, '0', '0'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    std::string list;
    std::vector<Item> expected;
    for (const std::string& m : row.members) {
      list += tree.file_name(m) + "\n";
      expected.push_back(tree.expected(m, row.regular, row.sparse));
    }
    test::write_file(tree.dir / "list", list);
    fs::path out = tree.dir / "out.tar";
    fs::remove(out);
    // The command is chosen at run time, so fmt::runtime is needed to get past the compile-time
    // check of format strings.
    run_or_throw(fmt::format(
        fmt::runtime(row.command), fmt::arg("src", shell_quote(tree.dir / "src")),
        fmt::arg("list", shell_quote(tree.dir / "list")), fmt::arg("out", shell_quote(out))));
    EXPECT_EQ(read_both_forms(out), expected);
  }
}

// A header block with the given fields and a correct unsigned checksum.
struct RawHeader {
  std::string name{};
  char type = '0';
  // Raw bytes rather than a number, so that a case can put an invalid or base-256 size here.
  std::string size = "00000000000";  // the field's bytes
  std::string magic = std::string(
      "ustar\0"
      "00",
      8);
  std::string prefix{};

  std::string block() const {
    // Fields that are not set below, such as the user id and the time, stay NUL.
    std::string b(kBlockSize, '\0');
    b.replace(kName.offset, name.size(), name);
    b.replace(kMode.offset, 7, "0000644");
    b.replace(kSize.offset, size.size(), size);
    b[kTypeFlag] = type;
    b.replace(kMagicVersion.offset, magic.size(), magic);
    b.replace(kPrefix.offset, prefix.size(), prefix);
    auto bytes = std::span<const uint8_t, kBlockSize>(reinterpret_cast<const uint8_t*>(b.data()),
                                                      kBlockSize);
    // Comes last because it covers the other fields. Six octal digits are enough, as 512 * 255 =
    // 130,560 is below 8^6 = 262,144; a NUL follows, and the field's eighth byte keeps the NUL it
    // had.
    b.replace(kChecksum.offset, 7, fmt::format("{:06o}", unsigned_checksum(bytes)) + '\0');
    return b;
  }
};

std::string octal_size(uint64_t size) {
  // Eleven digits leave the field's twelfth byte as NUL: 10 becomes "00000000012".
  return fmt::format("{:011o}", size);
}

std::string base256(uint64_t size) {
  std::string field(12, '\0');
  // The marker of the base-256 form. The number is then filled in from the last byte backwards: 3
  // sets only byte 11, and 2^40 sets only byte 6.
  field[0] = '\x80';
  for (size_t i = 11; size != 0; --i, size >>= 8)
    field[i] = static_cast<char>(size & 0xFF);
  return field;
}

std::string padded(std::string content) {
  // Empty content stays empty; five bytes grow to one block of 512.
  content.resize(padded_size(content.size()), '\0');
  return content;
}

std::string entry(RawHeader header, std::string content) {
  // Replaces whatever size the header was given. A case that needs its own size field calls
  // RawHeader::block() instead.
  header.size = octal_size(content.size());
  return header.block() + padded(std::move(content));
}

// The two zero blocks that normally end an archive.
const std::string kEnd(2 * kBlockSize, '\0');

TEST(TarReader, PathsFromPrefixLongNamesAndPaxRecords) {
  // The length is given because the text ends in a NUL, which the constructor from a plain literal
  // would drop.
  const std::string gnu_magic("ustar  \0", 8);
  struct Case {
    std::string name;
    std::string archive;
    std::vector<Item> expected;
  };
  // Each case puts the archive next to the entries it must give. In the pax case the entry's own
  // header says size 0, so its five bytes are found only through the "size=5" record; had that
  // record been ignored, "12345" would be taken for a header. The two records are 16 and 10 bytes
  // long, each counting its digits, space and newline.
  const std::vector<Case> cases = {
      {"the prefix is joined under the POSIX magic",
       entry({.name = "file.png", .prefix = "data/ui"}, "x") + kEnd,
       {{"data/ui/file.png", '0', "x"}}},
      {"the prefix field is not a prefix under the GNU magic",
       entry({.name = "file.png", .magic = gnu_magic, .prefix = "junk"}, "x") + kEnd,
       {{"file.png", '0', "x"}}},
      {"a long name names the next entry only",
       entry({.name = "././@LongLink", .type = 'L'}, std::string(300, 'L') + '\0') +
           entry({.name = "short"}, "1") + entry({.name = "second"}, "2") + kEnd,
       {{std::string(300, 'L'), '0', "1"}, {"second", '0', "2"}}},
      {"pax path and size apply to the next entry, over a long name",
       entry({.name = "././@LongLink", .type = 'L'}, "long\0") +
           entry({.name = "PaxHeaders/x", .type = 'x'}, "16 path=a/b.wav\n10 size=5\n") +
           RawHeader{.name = "short"}.block() + padded("12345") + entry({.name = "next"}, "n") +
           kEnd,
       {{"a/b.wav", '0', "12345"}, {"next", '0', "n"}}},
      {"an empty pax path leaves the header's name",
       entry({.name = "x", .type = 'x'}, "12 path=a/b\n8 path=\n") + entry({.name = "own"}, "") +
           kEnd,
       {{"own", '0', ""}}},
      {"global pax headers and long link names are dropped",
       entry({.name = "g", .type = 'g'}, "15 path=global\n") +
           entry({.name = "././@LongLink", .type = 'K'}, "target\0") +
           entry({.name = "l", .type = '2'}, "") + entry({.name = "f"}, "f") + kEnd,
       {{"l", '2', ""}, {"f", '0', "f"}}},
      {"other type flags come out raw",
       entry({.name = "dev", .type = '3'}, "") + entry({.name = "v", .type = 'V'}, "") + kEnd,
       {{"dev", '3', ""}, {"v", 'V', ""}}},
      {"a base-256 size",
       RawHeader{.name = "b", .size = base256(3)}.block() + padded("abc") + kEnd,
       {{"b", '0', "abc"}}},
      {"octal with leading spaces and a space after",
       RawHeader{.name = "s", .size = "      3 "}.block() + padded("abc") + kEnd,
       {{"s", '0', "abc"}}},
      {"the archive ends at the first zero block",
       entry({.name = "a"}, "a") + std::string(kBlockSize, '\0') + entry({.name = "b"}, "b"),
       {{"a", '0', "a"}}},
      {"the archive may end on a block boundary without end blocks",
       entry({.name = "a"}, "a"),
       {{"a", '0', "a"}}},
      {"an empty input is an empty archive", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_bytes(c.archive), c.expected);
  }
}

TEST(TarReader, AcceptsTheSignedChecksum) {
  // A name byte above 0x7F makes the signed sum differ from the unsigned one.
  std::string block = RawHeader{.name = "\xE9t\xE9"}.block();
  auto bytes = std::span<const uint8_t, kBlockSize>(reinterpret_cast<const uint8_t*>(block.data()),
                                                    kBlockSize);
  // Each of the two 0xE9 bytes counts 233 in one sum and -23 in the other, so the sums differ by
  // 512.
  int32_t sum = signed_checksum(bytes);
  ASSERT_NE(sum, static_cast<int32_t>(unsigned_checksum(bytes)));
  // block() stored the unsigned sum. All eight bytes are replaced, so nothing of it remains, and
  // the sum is the same afterwards because the field counts as spaces.
  block.replace(kChecksum.offset, 8, fmt::format("{:06o}", sum) + std::string("\0 ", 2));
  EXPECT_EQ(read_bytes(block + kEnd), (std::vector<Item>{{"\xE9t\xE9", '0', ""}}));
}

TEST(TarReader, DamagedArchivesFailWithTheFaultAndItsOffset) {
  // A header and one padded block, 1024 bytes in all, so anything put after it is reported at
  // offset 1024.
  const std::string one = entry({.name = "a"}, "0123456789");
  std::string bad_checksum = one;
  // Changed after the checksum was stored: the sum is now one higher than the header says.
  bad_checksum[0] = 'b';
  // A fixed seed gives the same noise in every run.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  auto pax = [](std::string records) {
    // An entry follows the records, so the failure comes from the records and not from an archive
    // that ends after its extension header.
    return entry({.name = "x", .type = 'x'}, std::move(records)) + entry({.name = "f"}, "") + kEnd;
  };
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  };
  // Each case has one fault, and the expected text gives the offset of the block concerned.
  // Cutting at 1000 bytes leaves all ten content bytes but not their padding, and that still
  // fails. The pax lengths are exact except where the length is the fault: "9 path=xy\n" has ten
  // bytes, so the record of nine ends at 'y' instead of the newline.
  const std::vector<Case> cases = {
      {"truncated header", one + one.substr(0, 300),
       "the archive ends inside a header at offset 1024"},
      {"truncated content", one.substr(0, 512 + 5),
       "the archive ends inside the content of the entry at offset 0"},
      {"truncated padding", one.substr(0, 1000),
       "the archive ends inside the content of the entry at offset 0"},
      {"bad checksum", one + bad_checksum, "header checksum mismatch at offset 1024"},
      {"random bytes", noise, "header checksum mismatch at offset 0"},
      {"checksum not a number",
       [&] {
         std::string b = one;
         // '9' is not an octal digit, so the number ends at the first byte and the rest of the
         // field is refused.
         b.replace(kChecksum.offset, 3, "9x9");
         return b;
       }(),
       "invalid checksum field in the header at offset 0"},
      {"size not a number", RawHeader{.name = "a", .size = "0000000001x0"}.block() + kEnd,
       "invalid size field in the header at offset 0"},
      {"base-256 size of 2^63",
       RawHeader{.name = "a", .size = std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12)}.block(),
       "number too large in the size field of the header at offset 0"},
      {"negative base-256 size", RawHeader{.name = "a", .size = std::string(12, '\xFF')}.block(),
       "negative number in the size field of the header at offset 0"},
      {"long name claiming 2^40 bytes",
       RawHeader{.name = "././@LongLink", .type = 'L', .size = base256(uint64_t{1} << 40)}.block(),
       "the extension header at offset 0 claims 1099511627776 bytes, over the limit of 1048576"},
      {"pax header claiming 2^40 bytes",
       RawHeader{.name = "x", .type = 'x', .size = base256(uint64_t{1} << 40)}.block(),
       "the extension header at offset 0 claims 1099511627776 bytes, over the limit of 1048576"},
      {"long name one byte over the limit",
       entry({.name = "././@LongLink", .type = 'L'}, std::string(kMaxExtensionSize + 1, 'n')),
       "the extension header at offset 0 claims 1048577 bytes, over the limit of 1048576"},
      {"entry claiming more than the archive holds",
       RawHeader{.name = "a", .size = octal_size(uint64_t{1} << 32)}.block() + kEnd,
       "the archive ends inside the content of the entry at offset 0"},
      {"long name at the end", entry({.name = "././@LongLink", .type = 'L'}, "x\0") + kEnd,
       "the archive ends after the extension header at offset 0"},
      {"pax header at the end of the input", entry({.name = "x", .type = 'x'}, "11 path=ab\n"),
       "the archive ends after the extension header at offset 0"},
      {"sparse map cut short",
       [] {
         std::string b = RawHeader{.name = "s", .type = 'S'}.block();
         // Set after block() has stored its checksum, which is why the checksum is computed again
         // below; otherwise the case would fail on that and never reach the sparse map.
         b[kSparseIsExtended] = 1;
         auto bytes = std::span<const uint8_t, kBlockSize>(
             reinterpret_cast<const uint8_t*>(b.data()), kBlockSize);
         b.replace(kChecksum.offset, 7, fmt::format("{:06o}", unsigned_checksum(bytes)) + '\0');
         return b;
       }(),
       "the archive ends inside a sparse map block at offset 512"},
      {"pax length not a number", pax("abc path=x\n"),
       "bad pax record in the header at offset 0: a record does not start with its length"},
      {"pax length running past the header", pax("99 path=x\n"),
       "bad pax record in the header at offset 0: a record runs past the end of the header"},
      {"pax length too short", pax("2 path=x\n"),
       "bad pax record in the header at offset 0: record length 2 is too short"},
      {"pax record cut before its newline", pax("9 path=xy\n"),
       "bad pax record in the header at offset 0: a record does not end with a newline"},
      {"pax record without '='", pax("9 pathxy\n"),
       "bad pax record in the header at offset 0: a record has no '='"},
      {"pax size not a number", pax("12 size=1x3\n"),
       "bad pax record in the header at offset 0: the size record is not a number below 2^63"},
      {"pax size of 2^63", pax("28 size=9223372036854775808\n"),
       "bad pax record in the header at offset 0: the size record is not a number below 2^63"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_bytes(c.archive), failure(c.error));
  }
}

TEST(TarReader, NamesAGzipCompressedArchive) {
  // Compressed, one is shorter than a header and the other fails the checksum.
  std::mt19937 random(3);
  std::string noise(4096, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  // The two contents reach the two places where read_next() looks for the gzip magic: after a
  // header that cannot be read whole, and after a checksum that does not fit.
  for (const std::string& content : {std::string("a"), noise}) {
    TempDir dir;
    test::write_file(dir / "a.tar", entry({.name = "a"}, content) + kEnd);
    // -k keeps a.tar; the compressed copy appears next to it as a.tar.gz.
    run_or_throw("gzip -k " + shell_quote(dir / "a.tar"));
    EXPECT_EQ(read_both_forms(dir / "a.tar.gz"),
              failure("gzip-compressed data at offset 0, not a tar header"));
  }
}

TEST(TarReader, AnEntryCutShortIsGivenButNotItsContent) {
  const std::string cut = "the archive ends inside the content of the entry at offset 0";
  // The header claims 3 GiB, but only 1000 bytes follow it.
  const std::string archive =
      RawHeader{.name = "big", .size = octal_size(3ull << 30)}.block() + std::string(1000, 'x');
  // The next call must fail in the same way whether or not the caller tried to read the content
  // first.
  for (bool read_it : {true, false}) {
    Reader reader = Reader::over_memory(
        std::span(reinterpret_cast<const uint8_t*>(archive.data()), archive.size()));
    auto entry = reader.next();
    ASSERT_TRUE(entry && *entry) << (entry ? "end" : entry.error());
    EXPECT_EQ((*entry)->path, "big");
    EXPECT_EQ((*entry)->size, 3ull << 30);
    if (read_it) {
      // Fails before any buffer of the claimed size is made.
      EXPECT_EQ(reader.read_content().error(), cut);
    }
    EXPECT_EQ(reader.next().error(), cut);
    // The second failure comes from the stored text, so it repeats the first word for word.
    EXPECT_EQ(reader.next().error(), cut);
  }
}

TEST(TarReader, StaysFailedAfterAFailure) {
  // The second block is neither zero nor a header: 'x' in its checksum field is not an octal
  // digit.
  std::string archive = entry({.name = "a"}, "a") + std::string(kBlockSize, 'x');
  Reader reader = Reader::over_memory(
      std::span(reinterpret_cast<const uint8_t*>(archive.data()), archive.size()));
  ASSERT_TRUE(reader.next());
  auto failed = reader.next();
  ASSERT_FALSE(failed);
  EXPECT_EQ(reader.next(), fail(failed.error()));
  // The entry "a" was read without fault, but the failing next() has already let go of it.
  EXPECT_EQ(reader.read_content(), fail("there is no current entry to read"));
}

TEST(TarReader, OpensOnlyRegularFiles) {
  TempDir dir;
  // Nobody writes to this FIFO, so an open for reading without O_NONBLOCK would wait here for
  // ever.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {dir / "missing.tar", "failed to open " + (dir / "missing.tar").string() +
                                     ": No such file or directory (os error 2)"},
           {dir / "fifo", (dir / "fifo").string() + " is not a regular file"},
           {dir / "folder", (dir / "folder").string() + " is not a regular file"},
       }) {
    auto reader = Reader::open(c.path);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), c.error);
  }
}

TEST(TarReader, ReadsAnOpenFileAndClosesItWhenDone) {
  TempDir dir;
  Bytes archive;
  // The writer hands its output to this function piece by piece, and the whole archive gathers in
  // memory.
  Writer writer([&](std::span<const uint8_t> b) -> Result<void> {
    archive.insert(archive.end(), b.begin(), b.end());
    return {};
  });
  ASSERT_TRUE(writer.append_file("a.txt", bytes_of("alpha")));
  ASSERT_TRUE(writer.finish());
  test::write_file(dir / "a.tar", archive);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");

  int fd = ::open((dir / "a.tar").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::lseek(fd, 700, SEEK_SET);  // read from the start whatever the file offset
  {
    // The UniqueFd owns the descriptor from here on; `fd` keeps the bare number so that it can be
    // looked up afterwards.
    auto reader = Reader::over_file(UniqueFd(fd));
    ASSERT_TRUE(reader) << reader.error();
    // The writer stores regular files with a NUL type flag, hence '\0' and not '0'.
    EXPECT_EQ(read_all(std::move(*reader)), (std::vector<Item>{{"a.txt", '\0', "alpha"}}));
  }
  // fcntl fails on a number that is no longer an open descriptor.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed with the reader";

  for (const char* name : {"fifo", "folder"}) {
    // O_NONBLOCK lets the FIFO open without a writer, so that the refusal comes from over_file().
    fd = ::open((dir / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto reader = Reader::over_file(UniqueFd(fd));
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), "the archive is not a regular file");
    // `reader` is still in scope here, so it was the failed call that closed the descriptor.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << name << " is closed at once";
  }
}

TEST(TarReader, PassesOverContentThatIsNotRead) {
  // Entries whose content nobody reads are skipped by offset: the next header is still found.
  std::string archive =
      entry({.name = "big"}, std::string(3000, 'b')) + entry({.name = "small"}, "s") + kEnd;
  Reader reader = Reader::over_memory(
      std::span(reinterpret_cast<const uint8_t*>(archive.data()), archive.size()));
  auto first = reader.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size, 3000u);
  auto second = reader.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->path, "small");
  // The first header takes 512 bytes and its 3000 bytes of content are rounded up to six blocks,
  // 3072, so the second header lies at 3584.
  EXPECT_EQ((*second)->offset, 512u + 3072u);
  // Gives the second entry's content, although the first entry's was never asked for.
  EXPECT_EQ(reader.read_content(), bytes_of("s"));
}

}  // namespace
}  // namespace qz::tar
