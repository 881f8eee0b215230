// The thread analysis over a dump shaped like those of the test dump builder: fixed modules, and
// from the input the memory ranges and their bytes, the threads' ids, TEBs, stacks and context
// records (built around an input stack pointer, or raw input bytes), the exception and the WOW64
// flag. Each memory range is copied into a buffer of its own, so a read past the end of the range
// holding its first byte is a heap overflow. Aborts when a request ends past the largest address,
// a found text's memory lies outside one range, or a thread keeps more than 512 texts or call
// sites.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "crash/minidump.h"
#include "crash/testing/analyze_dump_threads.h"
#include "crash/testing/dump_builder.h"
#include "crash/thread_analysis.h"

namespace {

using namespace qz::crash;
using namespace qz::crash::testing;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// Where memory ranges start (plus an input offset), so that input pointers can meet them.
constexpr uint64_t kBases[] = {0x10000, 0x20000, 0x30000, 0x400000, 0x7000, kMax - 0x1000};

void require(bool condition) {
  if (!condition)
    std::abort();
}

// An address near a base, in a module, or any value.
uint64_t address(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return kBases[in.ConsumeIntegralInRange<size_t>(0, std::size(kBases) - 1)] +
             in.ConsumeIntegral<uint16_t>();
    case 1:
      return 0x400000 + in.ConsumeIntegralInRange<uint64_t>(0, 0x20000);
    default:
      return in.ConsumeIntegral<uint64_t>();
  }
}

Bytes context(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return amd64_context(address(in), address(in));
    case 1:
      return x86_context(static_cast<uint32_t>(address(in)), static_cast<uint32_t>(address(in)));
    case 2:
      return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1300));
    default:
      return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool wow64 = in.ConsumeBool();
  const bool crashed = in.ConsumeBool();
  const uint32_t exception_thread = in.ConsumeIntegralInRange<uint32_t>(1, 3);
  const Bytes exception_context = context(in);

  std::vector<ThreadSpec> threads(in.ConsumeIntegralInRange<size_t>(1, 4));
  for (ThreadSpec& t : threads) {
    t.id = in.ConsumeIntegralInRange<uint32_t>(1, 3);
    t.teb = in.ConsumeBool() ? 0 : address(in);
    t.stack_start = address(in);
    t.stack = Bytes(in.ConsumeIntegralInRange<size_t>(0, 4096));
    t.context = context(in);
  }
  std::vector<MemorySpec> memory(in.ConsumeIntegralInRange<size_t>(0, 6));
  for (MemorySpec& m : memory) {
    m.start = address(in);
    m.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
  }
  // The rest of the input repeated fills the last range up to 128 KiB.
  if (!memory.empty()) {
    const Bytes rest = in.ConsumeRemainingBytes<uint8_t>();
    for (size_t i = 0; !rest.empty() && i < 128 * 1024; i += rest.size())
      memory.back().bytes.insert(memory.back().bytes.end(), rest.begin(), rest.end());
  }

  DumpBuilder b;
  add_module_list(b, {{.base = 0x400000, .size = 0x10000, .name = u"C:\\Games\\quor.dat"},
                      {.base = 0x410000, .size = 0x8000, .name = u"C:\\Windows\\wow64cpu.dll"}});
  add_thread_list(b, threads);
  if (crashed)
    add_exception(b, {.thread_id = exception_thread, .code = 0xC0000005}, exception_context);
  add_thread_names(b, {{1, u"main of Alice"}});
  add_memory_list(b, memory);
  const Bytes bytes = b.build();
  auto dump = open_minidump(bytes);
  if (!dump)
    std::abort();

  // Every range in a buffer of its own.
  std::deque<Bytes> buffers;
  std::vector<MemoryRange> ranges;
  for (const MemoryRange& r : dump->memory_list().value_or(std::vector<MemoryRange>{})) {
    buffers.emplace_back(r.bytes.begin(), r.bytes.end());
    ranges.push_back({r.start, buffers.back()});
  }
  const DumpMemory own(ranges);
  const std::vector<ThreadEntry> entries = dump->thread_list().value_or(std::vector<ThreadEntry>{});
  const std::optional<ThreadNames> names = dump->thread_names();
  const ModuleRanges modules = module_ranges_of(*dump);
  std::optional<ExceptionFacts> exception;
  if (const std::optional<ExceptionStream> e = dump->exception()) {
    exception =
        ExceptionFacts{e->thread_id, e->context ? write_amd64_context(*e->context) : std::nullopt};
  }
  const RedactionPair pairs[] = {make_redaction_pair("Alice", "<user>")};
  const ThreadAnalysis a = analyze_threads({.threads = entries,
                                            .names = names ? &*names : nullptr,
                                            .memory = ranges.empty() ? nullptr : &own,
                                            .modules = modules,
                                            .exception = exception,
                                            .wow64 = wow64,
                                            .redaction = pairs});

  std::map<std::string, size_t> entries_by_callsite_reason;
  for (const ThreadEntry& t : entries)
    ++entries_by_callsite_reason["callsite:" + std::to_string(t.id)];
  std::map<std::string, size_t> callsites;
  for (const MemoryRequest& r : a.requests) {
    require(r.size <= kMax - r.start);
    if (r.reason.starts_with("callsite:"))
      ++callsites[r.reason];
  }
  for (const auto& [reason, count] : callsites)
    require(count <= 512 * entries_by_callsite_reason[reason]);
  require(a.threads.size() == entries.size());
  for (const AnalyzedThread& t : a.threads) {
    require(t.strings.size() <= 512);
    for (const FoundString& s : t.strings) {
      for (const AddressRange& r : s.ranges) {
        const MemoryRange* holder = own.find(r.start);
        require(holder != nullptr && r.start < r.end && r.end <= holder->end());
      }
    }
  }
  return 0;
}
