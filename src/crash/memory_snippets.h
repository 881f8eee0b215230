// The memory snippets of a crash report: the memory requests of the analysis turned into pieces of
// the dump's memory, redacted, within a budget of 16 MiB.
//
// Requests are served by priority (0 first; equal priorities in the order made), each from its
// start to its end (saturating at the top of the address space) as one piece per stretch of memory
// that is held by one range and not yet kept: bytes already kept by an earlier piece are skipped,
// gaps between ranges too. Once 16 MiB are kept, the next piece sets `truncated` and ends the
// serving; a piece longer than what is left is cut to it (and sets `truncated`).
//
// Each piece is redacted by SnippetRedaction inside the memory around it (as far as that runs
// without a gap), with the crash-info blocks found zeroed.
//
// Threads: one call is one analysis; it shares nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crash/analysis_records.h"
#include "crash/dump_memory.h"
#include "crash/redact.h"

namespace qz::crash {

inline constexpr uint64_t kSnippetBudget = 0x1000000;  // 16 MiB

// One piece kept: its bytes after redaction (the report writes them in Base64).
struct MemorySnippet {
  uint64_t base = 0;
  std::string reason;
  std::vector<uint8_t> data;
  bool operator==(const MemorySnippet&) const = default;
};

struct MemorySnippets {
  std::vector<MemorySnippet> snippets;
  bool truncated = false;  // the report's memory_truncated
};

// The request "code:exception": 1024 bytes around the exception address, priority 0.
MemoryRequest exception_code_request(uint64_t exception_address);

// The snippets for `requests` (in the order made). With an exception, "code:exception" is served
// after the requests of the same priority made before it. `blocks`: the addresses of the
// crash-info blocks found. Without dump memory there are none.
MemorySnippets build_memory_snippets(std::span<const MemoryRequest> requests,
                                     std::optional<uint64_t> exception_address,
                                     const std::optional<DumpMemory>& memory,
                                     std::span<const RedactionPair> pairs,
                                     std::span<const uint64_t> blocks);

}  // namespace qz::crash
