// The thread analysis of dumps Wine writes: a running program taken by `winedbg --minidump`, and
// our crashing program's own dump written by dbghelp, with a user's path on the crashing thread's
// stack. The contexts found for each thread and the module of the crash are checked against what
// LLVM's obj2yaml-14 reads from the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crash/minidump.h"
#include "crash/module_ranges.h"
#include "crash/redact.h"
#include "crash/testing/analyze_dump_threads.h"
#include "crash/testing/obj2yaml_facts.h"
#include "crash/testing/wine_dumps.h"
#include "crash/testing/wine_test.h"
#include "crash/thread_analysis.h"
#include "platform/testing/wine_peer.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

using testing::kUser;

// Each thread's contexts by source as the facts of obj2yaml-14 say they must be: the thread's
// own amd64 record, and the exception's for the thread that raised it.
void expect_contexts_as_obj2yaml_reads(const ThreadAnalysis& a,
                                       const testing::Facts& facts,
                                       const std::string& what) {
  ASSERT_EQ(a.threads.size(), facts.thread_ids.size()) << what;
  const bool exception_context = facts.exception_context_flags.value_or(0) >> 16 == 0x0010;
  for (size_t i = 0; i < a.threads.size(); ++i) {
    const AnalyzedThread& t = a.threads[i];
    EXPECT_EQ(t.id, facts.thread_ids[i]) << what;
    std::vector<std::string_view> sources;
    for (const ThreadContext& c : t.contexts)
      sources.push_back(c.source);
    std::vector<std::string_view> expected = {"thread"};
    if (t.id == facts.exception_thread && exception_context)
      expected.push_back("exception");
    EXPECT_EQ(sources, expected) << what << ": thread " << t.id;
    EXPECT_EQ(t.analysis_context, expected.back()) << what << ": thread " << t.id;
  }
}

using ThreadAnalysisWithWine = testing::WineTest;

TEST_F(ThreadAnalysisWithWine, DumpsOfARunningAndACrashedProgram) {
  testing::WineDumps dumps;
  ASSERT_NO_FATAL_FAILURE(testing::take_wine_dumps(peer, dir.path(), kUser, dumps));
  const fs::path& running = dumps.running;
  const fs::path& crashed = dumps.crashed;
  const uint32_t tid = dumps.crashed_tid;

  const RedactionPair pairs[] = {make_redaction_pair(kUser, "<user>")};
  for (const fs::path& path : {running, crashed}) {
    const Bytes bytes = test::read_file_bytes(path);
    auto dump = open_minidump(bytes);
    ASSERT_TRUE(dump) << path << ": " << dump.error();
    const test::CommandOutput yaml = test::run_program({QZ_OBJ2YAML, path.string()});
    ASSERT_EQ(yaml.status, 0) << path;
    const testing::Facts facts = testing::facts_of(yaml.out);
    const ThreadAnalysis a = testing::analyze_dump_threads(*dump, false, pairs);
    expect_contexts_as_obj2yaml_reads(a, facts, path.filename().string());
    if (path != crashed)
      continue;

    ASSERT_EQ(facts.exception_thread, tid);
    ASSERT_TRUE(a.crash);
    EXPECT_EQ(a.crash->thread_id, tid);
    EXPECT_EQ(a.crash->context_source, "exception");
    ASSERT_TRUE(a.crash->location) << "the crash lies in a module";
    EXPECT_EQ(a.crash->location->module, "crash_dump_subject.exe");
    std::vector<std::string> module_files;
    for (const std::string& name : facts.module_names)
      module_files.push_back(module_file_name(name));
    EXPECT_NE(std::find(module_files.begin(), module_files.end(), a.crash->location->module),
              module_files.end());

    const auto crashed_thread = std::find_if(a.threads.begin(), a.threads.end(),
                                             [&](const AnalyzedThread& t) { return t.id == tid; });
    ASSERT_NE(crashed_thread, a.threads.end());
    std::vector<std::string> texts;
    for (const FoundString& s : crashed_thread->strings) {
      texts.push_back(s.text);
      EXPECT_EQ(s.text.find(kUser), std::string::npos) << s.text;
    }
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "C:\\users\\<user>\\AppData\\Local\\Quor\\quor.dat"),
        texts.end());
    EXPECT_TRUE(std::any_of(a.requests.begin(), a.requests.end(), [&](const MemoryRequest& r) {
      return r.reason == "stack:" + std::to_string(tid) && r.priority == 0;
    }));
  }
}

}  // namespace
}  // namespace qz::crash
