// For tests: the thread analysis of a whole dump, its inputs taken from the dump's streams as the
// dump analysis takes them (the module table from the module list, the exception's context read
// by write_amd64_context). The WOW64 flag is the caller's.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "crash/minidump.h"
#include "crash/module_ranges.h"
#include "crash/redact.h"
#include "crash/register_context.h"
#include "crash/thread_analysis.h"

namespace qz::crash::testing {

inline ModuleRanges module_ranges_of(const Minidump& dump) {
  ModuleRanges modules;
  for (const ModuleEntry& m : dump.module_list().value_or(std::vector<ModuleEntry>{}))
    modules.add(m.base, m.size, m.name.value_or(""));
  modules.sort();
  return modules;
}

inline ThreadAnalysis analyze_dump_threads(const Minidump& dump,
                                           bool wow64,
                                           std::span<const RedactionPair> pairs = {},
                                           std::function<bool()> cancelled = {}) {
  const std::vector<ThreadEntry> threads = dump.thread_list().value_or(std::vector<ThreadEntry>{});
  const std::optional<ThreadNames> names = dump.thread_names();
  const std::optional<DumpMemory> memory = dump.memory();
  const ModuleRanges modules = module_ranges_of(dump);
  std::optional<ExceptionFacts> exception;
  if (const std::optional<ExceptionStream> e = dump.exception()) {
    exception =
        ExceptionFacts{e->thread_id, e->context ? write_amd64_context(*e->context) : std::nullopt};
  }
  return analyze_threads({.threads = threads,
                          .names = names ? &*names : nullptr,
                          .memory = memory ? &*memory : nullptr,
                          .modules = modules,
                          .exception = exception,
                          .wow64 = wow64,
                          .redaction = pairs,
                          .cancelled = std::move(cancelled)});
}

}  // namespace qz::crash::testing
