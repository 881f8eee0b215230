// Every value of one crash report, as the analysis of a dump finds them, grouped as the report
// groups them. Texts are redacted; register contexts and thread data view the dump's bytes, so a
// CrashAnalysis lives no longer than the bytes it was made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/crash_info_scan.h"
#include "crash/memory_snippets.h"
#include "crash/minidump.h"
#include "crash/register_context.h"
#include "crash/thread_records.h"

namespace qz::crash {

inline constexpr uint32_t kReportSchema = 2;

struct DumpFacts {
  std::string file_name;
  uint64_t size = 0;
  uint64_t written_at = 0;
  uint32_t header_time = 0;
  uint64_t dump_type = 0;  // the header's Flags
  bool wow64 = false;
};

struct SystemFacts {
  uint16_t architecture = 0;
  std::string_view cpu;
  std::string_view os;
  std::string os_version;  // "major.minor.build"
  uint8_t processor_count = 0;
  uint16_t processor_level = 0;
  uint16_t processor_revision = 0;
  uint8_t product_type = 0;
  uint32_t platform_id = 0;
  uint16_t suite_mask = 0;
  std::optional<std::string> csd_version;
};

struct ProcessFacts {
  std::optional<uint32_t> process_id;
  std::optional<uint64_t> create_time;
};

struct ExceptionRecord {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  std::optional<std::string_view> name;
  uint32_t flags = 0;
  uint64_t record_address = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;  // at most 15; low 32 bits each under an "x86" context
  std::optional<RegisterContext> context;
};

struct ModuleFacts {
  std::string path;  // redacted
  uint64_t base = 0;
  uint64_t size = 0;
  uint32_t time_date_stamp = 0;
  uint32_t checksum = 0;
  std::optional<std::string> version;
  std::optional<std::string> debug_file;
  std::optional<std::string> debug_id;
};

struct UnloadedModuleFacts {
  std::string name;  // the file-name part, not redacted
  uint64_t base = 0;
  uint64_t size = 0;
  uint32_t time_date_stamp = 0;
};

struct CrashAnalysis {
  // head
  uint32_t schema = kReportSchema;
  std::string report_id;
  std::string launcher_version;
  uint64_t generated_at = 0;
  DumpFacts dump;
  std::optional<SystemFacts> system;
  std::optional<ProcessFacts> process;
  std::optional<ExceptionRecord> exception;
  std::optional<Crash> crash;
  std::vector<AnalyzedThread> threads;
  std::vector<Breadcrumb> breadcrumbs;
  std::vector<ModuleFacts> modules;
  std::vector<UnloadedModuleFacts> unloaded_modules;
  std::vector<MemoryInfo> memory_map;  // MEM_FREE rows left out
  MemorySnippets memory;               // its `truncated` is memory_truncated
};

}  // namespace qz::crash
