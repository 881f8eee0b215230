// The minidump reader over arbitrary bytes: the header check, every stream, lookups in the dump
// memory and the module range table at addresses taken from the input, and both context readers
// over every context record the streams name.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crash/minidump.h"
#include "crash/module_ranges.h"
#include "crash/register_context.h"

namespace {

using namespace qz::crash;

void read_context(const std::optional<std::span<const uint8_t>>& record) {
  if (!record)
    return;
  if (auto context = write_amd64_context(*record))
    (void)context->raw_base64().size();
  (void)write_x86_context(*record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto dump = open_minidump(bytes);
  if (!dump)
    return 0;
  (void)dump->system_info();
  (void)dump->misc_info();
  (void)dump->thread_names();
  (void)dump->unloaded_module_list();
  (void)dump->memory_info_list();
  (void)dump->memory_list();
  if (auto exception = dump->exception())
    read_context(exception->context);
  if (auto threads = dump->thread_list()) {
    for (const ThreadEntry& thread : *threads)
      read_context(thread.context);
  }
  ModuleRanges modules;
  if (auto list = dump->module_list()) {
    for (const ModuleEntry& module : *list)
      modules.add(module.base, module.size, module.name.value_or(""));
  }
  modules.sort();
  const auto memory = dump->memory();
  // Addresses from the input's 8-byte words, and around each range's edges.
  for (size_t at = 0; at + 8 <= size; at += 8) {
    uint64_t address = 0;
    for (int i = 0; i < 8; ++i)
      address |= uint64_t{data[at + i]} << (8 * i);
    (void)modules.find(address);
    if (memory) {
      (void)memory->read(address, 64);
      (void)memory->read_le<uint64_t>(address);
    }
  }
  if (memory) {
    // Every read's first and last byte are touched, so one past its range would show.
    volatile uint8_t sink = 0;
    for (const MemoryRange& range : memory->ranges()) {
      for (uint64_t address : {range.start, range.start - 1, range.end() - 1, range.end()}) {
        const std::span<const uint8_t> read = memory->read(address, UINT64_MAX);
        if (!read.empty())
          sink = sink + read.front() + read.back();
        (void)write_x86_context(memory->read(address + 4, 716));
      }
    }
  }
  return 0;
}
