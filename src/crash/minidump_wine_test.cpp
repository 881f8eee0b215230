// Minidumps written by Debian's Wine, read by our reader and by LLVM's obj2yaml-14: a running
// Windows program taken by `winedbg --minidump`, and our crashing program's own dump written by
// dbghelp, with a crash-info block scrambled with the test key and a user's path on its stack,
// which the crash-info scan finds.
// One Wine prefix serves the whole test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crash/crash_info_scan.h"
#include "crash/minidump.h"
#include "crash/testing/dump_builder.h"
#include "crash/testing/obj2yaml_facts.h"
#include "crash/testing/wine_dumps.h"
#include "crash/testing/wine_test.h"
#include "platform/testing/wine_peer.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

using testing::kUser;

using testing::Facts;
using testing::facts_of;
using testing::from_hex;
using testing::le32;
using testing::take_wine_dumps;
using testing::WineDumps;

// The same facts as our reader reads them.
Facts facts_of(const Minidump& dump) {
  Facts facts;
  for (const ThreadEntry& thread : dump.thread_list().value_or(std::vector<ThreadEntry>{})) {
    facts.thread_ids.push_back(thread.id);
    if (thread.context && thread.context->size() >= 52)
      facts.thread_context_flags.push_back(read_le<uint32_t>(*thread.context, 48));
  }
  for (const ModuleEntry& module : dump.module_list().value_or(std::vector<ModuleEntry>{}))
    facts.module_names.push_back(module.name.value_or("(unreadable)"));
  if (auto exception = dump.exception()) {
    facts.exception_thread = exception->thread_id;
    facts.exception_code = exception->code;
    if (exception->context && exception->context->size() >= 52)
      facts.exception_context_flags = read_le<uint32_t>(*exception->context, 48);
  }
  if (auto misc = dump.misc_info(); misc && (misc->flags1 & 1) != 0)
    facts.process_id = misc->process_id;
  return facts;
}

void expect_same_facts(const Facts& ours, const Facts& theirs, const std::string& what) {
  EXPECT_EQ(ours.thread_ids, theirs.thread_ids) << what;
  EXPECT_EQ(ours.thread_context_flags, theirs.thread_context_flags) << what;
  EXPECT_EQ(ours.module_names, theirs.module_names) << what;
  EXPECT_EQ(ours.exception_thread, theirs.exception_thread) << what;
  EXPECT_EQ(ours.exception_code, theirs.exception_code) << what;
  EXPECT_EQ(ours.exception_context_flags, theirs.exception_context_flags) << what;
  EXPECT_EQ(ours.process_id, theirs.process_id) << what;
}

using MinidumpWithWine = testing::WineTest;

TEST_F(MinidumpWithWine, DumpsWineWritesReadAsObj2yamlReadsThem) {
  WineDumps dumps;
  ASSERT_NO_FATAL_FAILURE(take_wine_dumps(peer, dir.path(), kUser, dumps));
  const fs::path& running = dumps.running;
  const fs::path& crashed = dumps.crashed;
  const uint32_t waiting_tid = dumps.running_tid;
  const uint32_t crashed_pid = dumps.crashed_pid;
  const uint32_t crashed_tid = dumps.crashed_tid;
  const std::string& key_hex = dumps.key_hex;

  for (const fs::path& path : {running, crashed}) {
    const Bytes bytes = test::read_file_bytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    auto dump = open_minidump(bytes);
    ASSERT_TRUE(dump) << path << ": " << dump.error();
    const test::CommandOutput yaml = test::run_program({QZ_OBJ2YAML, path.string()});
    ASSERT_EQ(yaml.status, 0) << path;
    const Facts theirs = facts_of(yaml.out);
    const Facts ours = facts_of(*dump);
    expect_same_facts(ours, theirs, path.filename().string());
    EXPECT_FALSE(theirs.thread_ids.empty());
    EXPECT_EQ(theirs.thread_ids.size(), theirs.thread_context_flags.size());
    for (uint32_t flags : theirs.thread_context_flags)
      EXPECT_EQ(flags >> 16, 0x0010u) << "amd64 contexts";
    EXPECT_NE(std::find_if(theirs.module_names.begin(), theirs.module_names.end(),
                           [](const std::string& name) {
                             return name.ends_with("\\crash_dump_subject.exe");
                           }),
              theirs.module_names.end());
  }

  auto running_dump_bytes = test::read_file_bytes(running);
  auto running_dump = open_minidump(running_dump_bytes);
  ASSERT_TRUE(running_dump);
  const Facts running_facts = facts_of(*running_dump);
  EXPECT_NE(
      std::find(running_facts.thread_ids.begin(), running_facts.thread_ids.end(), waiting_tid),
      running_facts.thread_ids.end());

  const Bytes crashed_bytes = test::read_file_bytes(crashed);
  auto crashed_dump = open_minidump(crashed_bytes);
  ASSERT_TRUE(crashed_dump);
  const Facts crashed_facts = facts_of(*crashed_dump);
  EXPECT_EQ(crashed_facts.process_id, crashed_pid);
  EXPECT_EQ(crashed_facts.exception_thread, crashed_tid);
  EXPECT_EQ(crashed_facts.exception_code, 0xC0000005u);
  EXPECT_EQ(crashed_facts.exception_context_flags.value_or(0) >> 16, 0x0010u);

  // The crashing thread's stack holds the block (version 1 under the key), found by the scan on
  // the stack region of that thread, and the user's path.
  const Bytes key = from_hex(key_hex);
  auto memory = crashed_dump->memory();
  ASSERT_TRUE(memory);
  const std::vector<ThreadEntry> threads = crashed_dump->thread_list().value();
  std::optional<ScanRegion> stack;
  for (const ThreadEntry& thread : threads) {
    if (thread.id != crashed_tid || !thread.context || thread.context->size() < 160)
      continue;
    const MemoryRange* range = memory->find(read_le<uint64_t>(*thread.context, 152));  // rsp
    ASSERT_TRUE(range);
    stack = ScanRegion{range->start, range->end(), fmt::format("stack of thread {}", thread.id)};
  }
  ASSERT_TRUE(stack);
  const RedactionPair pairs[] = {make_redaction_pair(kUser, "<user>")};
  const CrashInfoRegions regions = crash_info_regions(std::span(&*stack, 1), threads,
                                                      crashed_dump->module_list().value(), pairs);
  const std::vector<Breadcrumb> found = scan_crash_info_blocks(
      regions, memory, pairs, Scrambled::of(std::string(key.begin(), key.end())));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].found_in, stack->name);
  EXPECT_EQ(found[0].info.version, 1u);
  EXPECT_EQ(found[0].info.shim_version, "1.4.2");
  EXPECT_EQ(found[0].info.launch_unix, 1700000000u);
  EXPECT_EQ(found[0].info.last_debug_string, "C:\\users\\<user>\\AppData\\Local\\Quor\\quor.dat");
  EXPECT_EQ(found[0].info.last_assert, "assertion failed: slot < 52");
  EXPECT_EQ(found[0].info.hook_bitmask, 0x2Au);
  const std::string path = std::string("C:\\users\\") + kUser + "\\AppData\\Local\\Quor\\quor.dat";
  bool text = false;
  for (const MemoryRange& range : memory->ranges()) {
    const std::string_view bytes(reinterpret_cast<const char*>(range.bytes.data()),
                                 range.bytes.size());
    text = text || bytes.find(path) != std::string_view::npos;
  }
  EXPECT_TRUE(text);
}

}  // namespace
}  // namespace qz::crash
