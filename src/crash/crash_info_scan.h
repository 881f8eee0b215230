// The crash-info scan: finds the game's crash-info blocks in a dump's memory and reports each as a
// breadcrumb.
//
// Regions are searched in order: the threads' stack regions (each the memory range holding a
// thread's stack pointer), the threads' own stack descriptors ("host stack of thread {}"), then
// the modules whose redacted path, lower-cased, holds neither "\windows\" nor "\program files",
// over their first 16 MiB at most. A stack region is searched from its start within the memory
// range holding that start. A module region is searched in every memory range that meets it, in
// address order, each a span of its own: a dump holds a module's data sections, not necessarily
// the page at its base, and the shim's block lies in its data.
//
// Within a span the magic is found match after match without overlap (each search resumes after
// the previous match's 16 bytes). Each match address is tried once for the whole scan (it counts
// as seen before any check); a match with fewer than 716 bytes of its span after it, or whose
// block does not read, is skipped. last_debug_string and last_assert go through `redact_text`;
// the other fields are reported as read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/scrambled.h"
#include "crash/analysis_records.h"
#include "crash/crash_info.h"
#include "crash/dump_memory.h"
#include "crash/minidump.h"
#include "crash/redact.h"

namespace qz::crash {

// One block found.
struct Breadcrumb {
  uint64_t address = 0;  // where its magic lies in the crashed process
  CrashInfo info;
  std::string found_in;  // the name of the region searched when it was found
  bool operator==(const Breadcrumb&) const = default;
};

// The regions of one scan, each list in search order; stacks are searched first.
struct CrashInfoRegions {
  std::vector<ScanRegion> stacks;   // "stack of thread {}", then "host stack of thread {}"
  std::vector<ScanRegion> modules;  // named by the module's file name
};

inline constexpr uint64_t kModuleScanLimit = 0x1000000;  // 16 MiB

// The regions from the threads' stack regions (as the thread analysis gives them), the thread
// list and the module list; module paths are redacted with `pairs` before they are looked at.
CrashInfoRegions crash_info_regions(std::span<const ScanRegion> thread_stacks,
                                    std::span<const ThreadEntry> threads,
                                    std::span<const ModuleEntry> modules,
                                    std::span<const RedactionPair> pairs);

// The breadcrumbs in the order found; none without dump memory or with a key that is not 32
// bytes long.
std::vector<Breadcrumb> scan_crash_info_blocks(const CrashInfoRegions& regions,
                                               const std::optional<DumpMemory>& memory,
                                               std::span<const RedactionPair> pairs,
                                               const Scrambled& key);

}  // namespace qz::crash
