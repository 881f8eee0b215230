// The crash-info block and its scan over dumps from our builder, with blocks scrambled by an
// independent scrambler (tests/peers/crash/scramble_crash_info.py) under the test key.
#include "crash/crash_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crash/crash_info_scan.h"
#include "crash/testing/dump_builder.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

std::string hex_of(std::string_view bytes) {
  std::string out;
  // Read as unsigned char, byte 0xC3 prints as "c3"; as a signed char it would be negative and
  // print with a minus sign.
  for (unsigned char c : bytes)
    out += fmt::format("{:02x}", c);
  return out;
}

Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Two digits make one byte, and a lone last digit is dropped: "0a1" gives the single byte 0x0a.
  // A pair that starts with no hex digit makes std::stoul throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string test_key_hex() {
  std::string hex =
      test::read_file(fs::path(QZ_SOURCE_DIR) / "tests/fixtures/crash/crash_info_key.hex");
  // Trailing line ends go, because the text is also passed as a command argument. For a file of
  // nothing but line ends find_last_not_of gives npos, npos + 1 wraps to 0 and the whole string is
  // erased.
  hex.erase(hex.find_last_not_of("\r\n") + 1);
  return hex;
}

Scrambled test_key() {
  const Bytes key = from_hex(test_key_hex());
  return Scrambled::of(std::string(key.begin(), key.end()));
}

// Blocks written by the independent scrambler: `specs` are its JSON objects, one a block.
std::vector<Bytes> scrambled_blocks(const std::vector<std::string>& specs) {
  // Holds the JSON the command reads on its standard input, so it has to live until run_command
  // has returned.
  TempDir dir;
  std::string json = "[";
  for (size_t i = 0; i < specs.size(); ++i)
    json += (i ? "," : "") + specs[i];
  json += "]";
  test::write_file(dir / "blocks.json", json);
  const test::CommandOutput out = test::run_command(fmt::format(
      "python3 {} {} < {}",
      test::shell_quote(std::string(QZ_SOURCE_DIR) + "/tests/peers/crash/scramble_crash_info.py"),
      test_key_hex(), test::shell_quote((dir / "blocks.json").string())));
  if (out.status != 0)
    throw std::runtime_error("scramble_crash_info.py failed");
  std::vector<Bytes> blocks;
  size_t at = 0;
  // One output line is one block in hex. A last line without its line end is not taken, and the
  // count check below then reports it.
  for (size_t end; (end = out.out.find('\n', at)) != std::string::npos; at = end + 1)
    blocks.push_back(from_hex(std::string_view(out.out).substr(at, end - at)));
  // scan_table pairs blocks[i] with cases[i], so a missing or extra block has to stop here rather
  // than shift the ones after it.
  if (blocks.size() != specs.size())
    throw std::runtime_error("scramble_crash_info.py wrote another count of blocks");
  return blocks;
}

// The fields every block of the table has unless its case says otherwise.
constexpr const char* kDefaults =
    R"("version": 1, "bound": 716, "flags": 5, "launch_unix": 1700000000, "hook_bitmask": 42,
       "shim_version": "{}", "shim_git": "{}", "build_id": "{}", "game_sha1": "{}",
       "shim_sha1": "{}", "last_debug_string": "{}", "last_assert": "{}", "extra": "{}")";

// The values kDefaults and default_spec give the scrambler, as the reader should return them. The
// numbers (version 1, flags 5, launch time, bitmask 42) stand in both places and have to be
// changed together.
CrashInfo default_info() {
  CrashInfo info;
  info.version = 1;
  info.flags = 5;
  info.shim_version = "1.4.2";
  info.shim_git = "0123abcd";
  info.build_id = "build-62";
  info.game_sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  info.shim_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  info.launch_unix = 1700000000;
  info.last_debug_string = "loading map";
  info.last_assert = "slot < 52";
  info.hook_bitmask = 42;
  info.extra = "extra";
  return info;
}

// The default fields without the outer braces, so that a caller can append fields of its own
// before closing the object. The strings travel as hex, which lets a case put bytes in a slot that
// JSON text could not hold.
std::string default_spec() {
  const CrashInfo d = default_info();
  return fmt::format(fmt::runtime(kDefaults), hex_of(d.shim_version), hex_of(d.shim_git),
                     hex_of(d.build_id), hex_of(d.game_sha1), hex_of(d.shim_sha1),
                     hex_of(d.last_debug_string), hex_of(d.last_assert), hex_of(d.extra));
}

// Where the table's blocks lie. Thread 7's stack pointer lies in kStack, whose first 0x2000 bytes
// are also its host stack; thread 9 has no stack region, only its host stack over the first
// 0x4000 bytes of kHostStack, which lies inside the game-folder module game.dll.
constexpr uint64_t kStack = 0x100000, kStackSize = 0x4000;
// The memory range is four times the host stack: addresses from kHostStack + 0x4000 on belong to
// game.dll alone, those below to both regions.
constexpr uint64_t kHostStack = 0x200000, kHostStackSize = 0x4000, kHostRange = 0x10000;
constexpr uint64_t kSystem = 0x300000, kProgramFiles = 0x310000, kModuleRange = 0x2000;
constexpr uint64_t kQuor = 0x10000000, kQuorSize = 0x2000000;  // 32 MiB, its base not in the dump
// The scan limit falls at 0x11000000, half way through the module, so blocks can be placed on
// either side of it.
constexpr uint64_t kQuorData = kQuor + 0x400000, kQuorLimit = kQuor + kModuleScanLimit;

struct Case {
  const char* name;
  uint64_t address;
  // "{}" stands for no change. Other text is appended after the defaults, so a key given here
  // appears twice in the object and the case counts on the later value being used.
  std::string fields;                   // JSON fields over the defaults
  std::optional<std::string> found_in;  // none: not reported
  // Turns default_info() into the block's expected values; the default leaves them alone.
  std::function<void(CrashInfo&)> expect = [](CrashInfo&) {};
};

// Cases of one region have to be listed by rising address, since scan_table takes the expected
// order within a region from this table. The function is called twice, once to build the dump and
// once to name the results, and gives the same cases both times.
std::vector<Case> table() {
  auto slot = [](const char* name, std::string_view bytes) {
    return fmt::format(R"("{}": "{}")", name, hex_of(bytes));
  };
  const std::string host = "host stack of thread 9";
  // Slots are 0x300 (768) bytes apart, more than a block's 716, so neighbours do not overlap. The
  // last one, at(9), starts at 0x201B00 and ends at 0x201DCC, well inside the host stack.
  auto at = [](int i) { return kHostStack + 0x300 * static_cast<uint64_t>(i); };
  // Limits are tested in pairs: versions 1 and 16 are read, 0 and 17 are not; at offset 20, 2864
  // (4 * 716) passes and 2865 does not. The block 700 bytes before the host stack's end is whole
  // in game.dll's range, yet stays unreported: the host stack's search has already counted its
  // address as seen. The block at kQuorLimit - 716 ends exactly at the limit and still counts.
  return {
      {"version 0", at(0), R"("version": 0)", std::nullopt},
      {"version 1", at(1), R"("version": 1)", host},
      {"version 16", at(2), R"("version": 16)", host, [](CrashInfo& i) { i.version = 16; }},
      {"version 17", at(3), R"("version": 17)", std::nullopt},
      {"uint32 at 20 is 2864", at(4), R"("bound": 2864)", host},
      {"uint32 at 20 is 2865", at(5), R"("bound": 2865)", std::nullopt},
      {"32-byte slot without NUL", at(6), slot("shim_version", std::string(32, 'v')), host,
       [](CrashInfo& i) { i.shim_version = std::string(32, 'v'); }},
      {"white space trimmed", at(7), slot("build_id", "  abc \t"), host,
       [](CrashInfo& i) { i.build_id = "abc"; }},
      {"bytes that are no UTF-8", at(8), slot("extra", "a\xC3x\xFF"), host,
       [](CrashInfo& i) { i.extra = "a\uFFFDx\uFFFD"; }},
      {"user and host names", at(9),
       slot("last_debug_string", "player QZPlayer joined") + "," +
           slot("last_assert", "C:\\Users\\someone\\x on DESK-01") + "," +
           slot("shim_git", "qzplayer-branch"),
       host,
       [](CrashInfo& i) {
         // The needle matches in any case, but shim_git keeps "qzplayer" because it is not among
         // the redacted fields.
         i.last_debug_string = "player <user> joined";
         i.last_assert = "C:\\Users\\<user>\\x on <host>";
         i.shim_git = "qzplayer-branch";
       }},
      {"700 bytes before the host stack's end", kHostStack + kHostStackSize - 700, "{}",
       std::nullopt},
      {"game.dll beyond the host stack", kHostStack + 0x8000, "{}", "game.dll"},
      {"in a stack and its host stack", kStack + 0x1000, "{}", "stack of thread 7"},
      {"System32 module", kSystem + 0x100, "{}", std::nullopt},
      {"Program Files module", kProgramFiles + 0x100, "{}", std::nullopt},
      {"module data away from its base", kQuorData + 0x100, "{}", "quor.dat"},
      {"module's last block within 16 MiB", kQuorLimit - 716, "{}", "quor.dat"},
      {"module beyond 16 MiB", kQuorLimit + 0x100, "{}", std::nullopt},
  };
}

struct Scanned {
  std::vector<Breadcrumb> found;
  std::vector<Breadcrumb> expected;
};

Scanned scan_table() {
  const std::vector<Case> cases = table();
  std::vector<std::string> specs;
  for (const Case& c : cases) {
    std::string fields = c.fields == "{}" ? "" : c.fields;
    specs.push_back("{" + default_spec() + (fields.empty() ? "" : ", " + fields) + "}");
  }
  const std::vector<Bytes> blocks = scrambled_blocks(specs);

  // The last range runs from 0x10FFF000 to 0x11001000, across the module scan limit: one block
  // ends exactly at the limit and another begins 0x100 past it, both in memory the dump really
  // holds.
  std::vector<testing::MemorySpec> memory = {
      {kStack, Bytes(kStackSize, 0xCC)},    {kHostStack, Bytes(kHostRange, 0xCC)},
      {kSystem, Bytes(kModuleRange, 0xCC)}, {kProgramFiles, Bytes(kModuleRange, 0xCC)},
      {kQuorData, Bytes(0x1000, 0xCC)},     {kQuorLimit - 0x1000, Bytes(0x2000, 0xCC)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    for (testing::MemorySpec& range : memory) {
      if (cases[i].address >= range.start && cases[i].address < range.start + range.bytes.size()) {
        const size_t offset = cases[i].address - range.start;
        // The length is cut to what is left of the range, so a case placed near a range's end
        // cannot write past the vector.
        std::copy(blocks[i].begin(),
                  blocks[i].begin() + static_cast<std::ptrdiff_t>(
                                          std::min(blocks[i].size(), range.bytes.size() - offset)),
                  range.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      }
    }
  }
  // Blocks are put only into the memory list's ranges; the stacks given here are zeros and serve
  // to set the descriptors' start and length.
  testing::DumpBuilder b;
  testing::add_thread_list(b,
                           {{.id = 7, .stack_start = kStack, .stack = Bytes(0x2000)},
                            {.id = 9, .stack_start = kHostStack, .stack = Bytes(kHostStackSize)}});
  testing::add_module_list(
      b, {{.base = kSystem, .size = kModuleRange, .name = u"C:\\WINDOWS\\System32\\ntdll.dll"},
          {.base = kProgramFiles,
           .size = kModuleRange,
           .name = u"C:\\Program Files\\Steam\\steam_api64.dll"},
          {.base = kHostStack, .size = kHostRange, .name = u"C:\\Games\\Quor\\game.dll"},
          {.base = kQuor, .size = kQuorSize, .name = u"C:\\Games\\Quor\\quor.dat"}});
  testing::add_memory_list(b, memory);
  const Bytes dump_bytes = b.build();
  auto dump = open_minidump(dump_bytes);
  // A throw, because gtest's ASSERT macros need a function that returns void.
  if (!dump)
    throw std::runtime_error(dump.error());
  const std::optional<DumpMemory> dump_memory = dump->memory();
  const std::vector<ThreadEntry> threads = dump->thread_list().value();
  const std::vector<ModuleEntry> modules = dump->module_list().value();
  // Thread 7's stack region as the thread analysis gives it: the range holding its stack pointer.
  const MemoryRange* stack = dump_memory->find(kStack + 0x3000);
  const std::vector<ScanRegion> thread_stacks = {{stack->start, stack->end(), "stack of thread 7"}};
  const RedactionPair pairs[] = {make_redaction_pair("QZPlayer", "<user>"),
                                 make_redaction_pair("DESK-01", "<host>")};

  Scanned out;
  out.found = scan_crash_info_blocks(crash_info_regions(thread_stacks, threads, modules, pairs),
                                     dump_memory, pairs, test_key());
  // Expected in search order: the stack, the host stack, game.dll, then quor.dat's ranges.
  for (const char* region :
       {"stack of thread 7", "host stack of thread 9", "game.dll", "quor.dat"}) {
    for (const Case& c : cases) {
      // An empty optional equals no string, so cases that should not be reported drop out here.
      if (c.found_in != region)
        continue;
      CrashInfo info = default_info();
      c.expect(info);
      out.expected.push_back({c.address, info, *c.found_in});
    }
  }
  return out;
}

// Compares names first, so that a failure says which case is missing or extra, and then the
// breadcrumbs one by one for order and content. A breadcrumb at an address outside the table gets
// no name; the size check catches it.
TEST(CrashInfoScanTest, TableOfBlocksAndRegions) {
  const Scanned scanned = scan_table();
  std::vector<std::string> found_names, expected_names;
  for (const Case& c : table()) {
    auto named = [&](const std::vector<Breadcrumb>& list, std::vector<std::string>& names) {
      for (const Breadcrumb& b : list) {
        if (b.address == c.address)
          names.push_back(fmt::format("{} in {}", c.name, b.found_in));
      }
    };
    named(scanned.found, found_names);
    named(scanned.expected, expected_names);
  }
  EXPECT_EQ(found_names, expected_names);
  ASSERT_EQ(scanned.found.size(), scanned.expected.size());
  for (size_t i = 0; i < scanned.found.size(); ++i) {
    EXPECT_EQ(scanned.found[i], scanned.expected[i])
        << i << ": " << scanned.found[i].found_in << " at " << std::hex << scanned.found[i].address;
  }
}

TEST(CrashInfoScanTest, NothingWithoutMemoryOrWithAKeyOfAnotherLength) {
  CrashInfoRegions regions;
  regions.stacks.push_back({0, 0x1000, "stack of thread 1"});
  EXPECT_TRUE(scan_crash_info_blocks(regions, std::nullopt, {}, test_key()).empty());
  const Bytes block = scrambled_blocks({"{}"})[0];
  const DumpMemory memory({{0, block}});
  // The same regions and memory do give a block with the right key, so the empty results around
  // this line come from the missing memory and the short key.
  EXPECT_EQ(scan_crash_info_blocks(regions, memory, {}, test_key()).size(), 1u);
  EXPECT_TRUE(scan_crash_info_blocks(regions, memory, {}, Scrambled::of("short")).empty());
}

// Matches resume after the previous match's 16 bytes: a magic inside a block's scrambled body
// would be tried, a magic right after another is still found.
TEST(CrashInfoScanTest, MatchesDoNotOverlapAndEachAddressIsTriedOnce) {
  // The lone magic at 0x5000 has enough bytes after it to be tried, but what follows does not read
  // as a block. The search goes on at 0x5010, exactly where the real block's magic begins;
  // skipping a whole block's length instead would miss it.
  const Bytes block = scrambled_blocks({"{" + default_spec() + "}"})[0];
  Bytes bytes(16, 0);
  std::copy(kCrashInfoMagic.begin(), kCrashInfoMagic.end(), bytes.begin());  // a lone magic
  bytes.insert(bytes.end(), block.begin(), block.end());
  const DumpMemory memory({{0x5000, bytes}});
  CrashInfoRegions regions;
  // Both regions cover the same bytes. Without the memory of tried addresses the block would be
  // reported a second time under the host stack.
  regions.stacks = {{0x5000, 0x5000 + bytes.size(), "stack of thread 1"},
                    {0x5000, 0x5000 + bytes.size(), "host stack of thread 1"}};
  const std::vector<Breadcrumb> found = scan_crash_info_blocks(regions, memory, {}, test_key());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, 0x5010u);
  EXPECT_EQ(found[0].found_in, "stack of thread 1");
  EXPECT_EQ(found[0].info, default_info());
}

TEST(CrashInfoTest, BuiltInKeyIsTheSetting) {
  std::optional<SecretKey<32>> built_in = built_in_crash_info_key().reveal_key<32>();
  ASSERT_TRUE(built_in);
  const Bytes setting = from_hex(QZ_CRASH_INFO_KEY);
  EXPECT_EQ(Bytes(built_in->bytes().begin(), built_in->bytes().end()), setting);
}

TEST(CrashInfoTest, AnotherMagicOrKeyReadsNothing) {
  Bytes block = scrambled_blocks({"{" + default_spec() + "}"})[0];
  const Bytes key = from_hex(test_key_hex());
  EXPECT_EQ(read_crash_info_block(std::span<const uint8_t, kCrashInfoBlockSize>(block.data(), 716),
                                  std::span<const uint8_t, 32>(key.data(), 32)),
            default_info());
  Bytes other_key = key;
  // Version 1 unscrambles to 0, which is below the lowest version read.
  other_key[0] ^= 1;  // the version's low byte changes
  EXPECT_FALSE(
      read_crash_info_block(std::span<const uint8_t, kCrashInfoBlockSize>(block.data(), 716),
                            std::span<const uint8_t, 32>(other_key.data(), 32)));
  // Offset 15 is the magic's last byte; the key is the right one again, so only the magic can be
  // the cause.
  block[15] = '2';
  EXPECT_FALSE(
      read_crash_info_block(std::span<const uint8_t, kCrashInfoBlockSize>(block.data(), 716),
                            std::span<const uint8_t, 32>(key.data(), 32)));
}

}  // namespace
}  // namespace qz::crash
