// The analysis of one crash dump of the game: every value of its report, found in the dump's
// streams and memory in a fixed order (header, redaction pairs, streams, modules, WOW64, the
// exception, threads, crash-info blocks, memory map, memory snippets, process, report id, time,
// system, unloaded modules, dump members).
//
// Only the header check fails, with the reader's texts ("Missing minidump header (empty
// minidump?)", "Header mismatch", "Minidump version mismatch", "Missing stream directory (heavily
// truncated minidump?)"); whatever later cannot be read is reported as absent.
//
// Threads: runs on the calling thread (the runtime's blocking pool); it reads only its inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/scrambled.h"
#include "crash/crash_analysis.h"
#include "crash/crash_info.h"
#include "crash/redaction_identity.h"

namespace qz::crash {

struct AnalysisSettings {
  RedactionIdentity identity;  // the launcher reads current_redaction_identity() once
  WallClock clock = system_wall_clock();
  Scrambled crash_info_key = built_in_crash_info_key();
  // True once the work should stop (the runtime shutting down); may be empty.
  std::function<bool()> cancelled;
};

struct AnalysisInput {
  std::span<const uint8_t> dump;  // the dump's bytes; the result views them
  std::string file_name;
  uint64_t written_at = 0;
  std::string launcher_version;
};

Result<CrashAnalysis> analyze_minidump(const AnalysisInput& input,
                                       const AnalysisSettings& settings);

}  // namespace qz::crash
