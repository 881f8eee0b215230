// The thread analysis of a crash dump. For each entry of the thread list, in list order, it
// gathers the thread's register contexts and chooses the one to analyse, tells whether the thread
// crashed, places its instruction pointer in a module, finds texts through its stack, and asks
// for the memory a report keeps around it: WOW64 areas, code, stack, found texts, call sites and,
// for the crashed thread, what its registers point to. It also gives the crash and the
// "stack of thread {}" regions that the crash-info scan searches.
//
// Nothing fails: a context record outside the data or of no known layout is not gathered, a stack
// pointer outside the dump memory skips the stack's requests and scans, a pointer into memory the
// dump does not hold is skipped, every read stays inside the memory range holding its first byte,
// and no request ends past the largest address.
//
// Threads: runs on the calling thread (the runtime's blocking pool) and reads only its input. The
// cancel check is polled between threads, so a damaged dump that names the same large stack in
// millions of entries never holds back the launcher's exit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "crash/analysis_records.h"
#include "crash/dump_memory.h"
#include "crash/minidump.h"
#include "crash/module_ranges.h"
#include "crash/redact.h"
#include "crash/register_context.h"
#include "crash/thread_records.h"

namespace qz::crash {

// What the dump says of its exception.
struct ExceptionFacts {
  uint32_t thread_id = 0;
  std::optional<RegisterContext> context;  // the exception's record, when a layout accepts it
};

struct ThreadAnalysisInput {
  std::span<const ThreadEntry> threads;
  const ThreadNames* names = nullptr;  // none without the stream
  const DumpMemory* memory = nullptr;  // none when the dump holds no memory
  const ModuleRanges& modules;         // sorted
  std::optional<ExceptionFacts> exception;
  bool wow64 = false;
  std::span<const RedactionPair> redaction;
  // True once the work should stop (the runtime shutting down); may be empty.
  std::function<bool()> cancelled;
};

struct ThreadAnalysis {
  std::vector<AnalyzedThread> threads;
  // From the first crashed thread with an analysis context.
  std::optional<Crash> crash;
  // In the order made: thread by thread, each thread's WOW64 areas, code, stack, texts, call
  // sites, then registers.
  std::vector<MemoryRequest> requests;
  // "stack of thread {}": the whole memory range holding each analysed stack pointer.
  std::vector<ScanRegion> stack_regions;
  bool cancelled = false;  // stopped early: the result covers only the first threads
};

ThreadAnalysis analyze_threads(const ThreadAnalysisInput& input);

}  // namespace qz::crash
