// The 32-bit context of a thread of a WOW64 process, which the dump's thread list holds only as
// the 64-bit state of the thread's emulation layer. The 32-bit state lies in the thread's WOW64
// CPU area in memory: a 16-bit flags word, the machine code 0x014C (x86), then the x86 context
// record. The area's address is in the thread environment block at offset 0x1488; when that slot
// is not in the dump, the thread's stack is searched for an area.
//
// Threads: reads only its arguments; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crash/analysis_records.h"
#include "crash/dump_memory.h"
#include "crash/minidump.h"
#include "crash/register_context.h"
#include "crash/thread_records.h"

namespace qz::crash {

// The x86 context of the WOW64 CPU area at `address`, when: `address` is above 0x10000; the two
// bytes at address + 2 are in the dump and read 0x014C; the range holding address + 4 exists and
// `write_x86_context` accepts its bytes from there (at most 716); and the context's instruction
// and stack pointers are both non-zero.
std::optional<RegisterContext> probe_wow64_context(const DumpMemory& memory, uint64_t address);

struct Wow64Context {
  std::optional<ThreadContext> context;  // source kWow64TebSource or kWow64ScanSource
  // "wow64-teb:{}" and "wow64-cpu:{}" (thread id), priority 0.
  std::vector<MemoryRequest> requests;
};

// Through the TEB: when `thread.teb` is not 0 and the 8 bytes at teb + 0x1488 are in the dump,
// they give the area's address A; the context is the probe's at A ("wow64-teb"), and both the
// slot (8 bytes) and the area at A (720 bytes) are asked for whether or not the probe succeeds.
// Otherwise by a scan of the thread's stack: every 8th offset o from its start, while o + 9
// bytes are in the dump, whose uint16 at o + 2 reads 0x014C is probed; the first success gives
// the context ("wow64-scan") and the request for the area there.
Wow64Context find_wow64_context(const DumpMemory& memory, const ThreadEntry& thread);

}  // namespace qz::crash
