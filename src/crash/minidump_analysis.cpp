#include "crash/minidump_analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/hash.h"
#include "crash/crash_info_scan.h"
#include "crash/dump_names.h"
#include "crash/memory_snippets.h"
#include "crash/module_ranges.h"
#include "crash/thread_analysis.h"

namespace qz::crash {
namespace {

constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kMemFree = 0x10000;
constexpr uint32_t kMiscProcessId = 0x1;
constexpr uint32_t kMiscProcessTimes = 0x2;
constexpr size_t kMaxParameters = 15;

bool is_wow64cpu(std::string_view file_name) {
  return equal_ignoring_ascii_case(file_name, "wow64cpu.dll");
}

ModuleFacts module_facts(const ModuleEntry& entry, std::span<const RedactionPair> pairs) {
  ModuleFacts m;
  m.path = redact_text(entry.name.value_or(""), pairs);
  m.base = entry.base;
  m.size = entry.size;
  m.time_date_stamp = entry.time_date_stamp;
  m.checksum = entry.checksum;
  m.version = module_version(entry.version_info);
  if (entry.cv_record) {
    DebugIdentity debug = debug_identity(*entry.cv_record, pairs);
    m.debug_file = std::move(debug.file);
    m.debug_id = std::move(debug.id);
  }
  return m;
}

ExceptionRecord exception_record(const ExceptionStream& stream) {
  ExceptionRecord e;
  e.thread_id = stream.thread_id;
  e.code = stream.code;
  e.name = exception_name(stream.code);
  e.flags = stream.flags;
  e.record_address = stream.record_address;
  e.address = stream.address;
  if (stream.context)
    e.context = write_amd64_context(*stream.context);
  const bool x86 = e.context && e.context->arch == "x86";
  const size_t count = std::min<size_t>(stream.number_parameters, kMaxParameters);
  for (size_t i = 0; i < count; ++i)
    e.parameters.push_back(x86 ? stream.parameters[i] & 0xFFFFFFFF : stream.parameters[i]);
  return e;
}

SystemFacts system_facts(const SystemInfo& info) {
  SystemFacts s;
  s.architecture = info.processor_architecture;
  s.cpu = cpu_name(info.processor_architecture);
  s.os = os_name(info.platform_id);
  s.os_version = fmt::format("{}.{}.{}", info.major_version, info.minor_version, info.build_number);
  s.processor_count = info.number_of_processors;
  s.processor_level = info.processor_level;
  s.processor_revision = info.processor_revision;
  s.product_type = info.product_type;
  s.platform_id = info.platform_id;
  s.suite_mask = info.suite_mask;
  s.csd_version = info.csd_version;
  return s;
}

template <typename T>
void append_le(std::vector<uint8_t>& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string report_id(const CrashAnalysis& a) {
  std::vector<uint8_t> message;
  append_le<uint32_t>(message, a.process ? a.process->process_id.value_or(0) : 0);
  append_le<uint64_t>(message, a.process ? a.process->create_time.value_or(0) : 0);
  if (a.exception) {
    append_le<uint32_t>(message, a.exception->thread_id);
    append_le<uint64_t>(message, a.exception->address);
  } else {
    append_le<uint32_t>(message, a.dump.header_time);
  }
  return to_hex(sha256(message));
}

}  // namespace

Result<CrashAnalysis> analyze_minidump(const AnalysisInput& input,
                                       const AnalysisSettings& settings) {
  // 1. Header.
  Result<Minidump> opened = open_minidump(input.dump);
  if (!opened)
    return fail(std::move(opened.error()));
  const Minidump& dump = *opened;
  CrashAnalysis a;

  // 2. Redaction pairs.
  const std::vector<RedactionPair> pairs = redaction_pairs(settings.identity);

  // 3. Streams.
  const std::optional<SystemInfo> system = dump.system_info();
  const std::optional<MiscInfo> misc = dump.misc_info();
  const std::optional<ExceptionStream> exception = dump.exception();
  const std::vector<ThreadEntry> threads = dump.thread_list().value_or(std::vector<ThreadEntry>{});
  const std::optional<ThreadNames> names = dump.thread_names();
  const std::vector<ModuleEntry> modules = dump.module_list().value_or(std::vector<ModuleEntry>{});
  const std::optional<DumpMemory> memory = dump.memory();

  // 4. Modules and the module range table.
  ModuleRanges ranges;
  for (const ModuleEntry& entry : modules) {
    a.modules.push_back(module_facts(entry, pairs));
    ranges.add(entry.base, entry.size, entry.name.value_or(""));
  }
  ranges.sort();

  // 5. WOW64.
  a.dump.wow64 = system && system->processor_architecture == kArchitectureAmd64 &&
                 std::any_of(ranges.entries().begin(), ranges.entries().end(),
                             [](const ModuleRange& m) { return is_wow64cpu(m.file_name); });

  // 6. Exception.
  std::optional<ExceptionFacts> exception_facts;
  if (exception) {
    a.exception = exception_record(*exception);
    exception_facts = ExceptionFacts{a.exception->thread_id, a.exception->context};
  }

  // 7. Threads.
  ThreadAnalysis analysed = analyze_threads({.threads = threads,
                                             .names = names ? &*names : nullptr,
                                             .memory = memory ? &*memory : nullptr,
                                             .modules = ranges,
                                             .exception = exception_facts,
                                             .wow64 = a.dump.wow64,
                                             .redaction = pairs,
                                             .cancelled = settings.cancelled});
  a.threads = std::move(analysed.threads);
  a.crash = std::move(analysed.crash);

  // 8. and 11. are served together: "code:exception" goes in with its priority.
  // 9. Crash-info blocks.
  const CrashInfoRegions regions =
      crash_info_regions(analysed.stack_regions, threads, modules, pairs);
  a.breadcrumbs = scan_crash_info_blocks(regions, memory, pairs, settings.crash_info_key);

  // 10. Memory map.
  for (const MemoryInfo& row : dump.memory_info_list().value_or(std::vector<MemoryInfo>{})) {
    if (row.state != kMemFree)
      a.memory_map.push_back(row);
  }

  // 11. Memory snippets.
  std::vector<uint64_t> blocks;
  for (const Breadcrumb& b : a.breadcrumbs)
    blocks.push_back(b.address);
  const std::optional<uint64_t> exception_address =
      exception ? std::optional<uint64_t>(exception->address) : std::nullopt;
  a.memory = build_memory_snippets(analysed.requests, exception_address, memory, pairs, blocks);

  // 12. Process.
  if (misc) {
    a.process = ProcessFacts{};
    if (misc->flags1 & kMiscProcessId)
      a.process->process_id = misc->process_id;
    if (misc->flags1 & kMiscProcessTimes)
      a.process->create_time = misc->process_create_time;
  }

  // 17 (read before the report id needs header_time).
  a.dump.file_name = input.file_name;
  a.dump.size = input.dump.size();
  a.dump.written_at = input.written_at;
  a.dump.header_time = dump.header().time_date_stamp;
  a.dump.dump_type = dump.header().flags;
  a.launcher_version = input.launcher_version;

  // 13. and 14.
  a.report_id = report_id(a);
  a.generated_at = static_cast<uint64_t>(unix_seconds(settings.clock));

  // 15. System.
  if (system)
    a.system = system_facts(*system);

  // 16. Unloaded modules.
  for (const UnloadedModule& m :
       dump.unloaded_module_list().value_or(std::vector<UnloadedModule>{})) {
    a.unloaded_modules.push_back(
        {module_file_name(m.name.value_or("")), m.base, m.size, m.time_date_stamp});
  }
  return a;
}

}  // namespace qz::crash
