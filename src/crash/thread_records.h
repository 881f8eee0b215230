// What the thread analysis of a dump finds for each thread: its register contexts by source, the
// texts reached through its stack, where its instruction pointer lies, and the crash. A report
// writes these; the memory requests made from them go to the memory excerpts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crash/analysis_records.h"
#include "crash/register_context.h"

namespace qz::crash {

// Where a thread's context came from.
inline constexpr std::string_view kThreadSource = "thread";         // the thread list's record
inline constexpr std::string_view kExceptionSource = "exception";   // the exception's record
inline constexpr std::string_view kWow64TebSource = "wow64-teb";    // found through the TEB
inline constexpr std::string_view kWow64ScanSource = "wow64-scan";  // found on the stack

// How a text was reached from the stack.
inline constexpr std::string_view kViaInline = "inline";      // it lies in the stack
inline constexpr std::string_view kViaPointer = "pointer";    // a stack slot points to it
inline constexpr std::string_view kViaIndirect = "indirect";  // a slot points to a pointer to it

// Addresses [start, end).
struct AddressRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const AddressRange&) const = default;
};

struct FoundString {
  std::optional<uint64_t> slot;  // the stack slot that led to the text; none for "inline"
  uint64_t address = 0;          // where the text starts
  std::string_view via;          // kViaInline, kViaPointer or kViaIndirect
  std::string_view encoding;     // "utf16", "ascii" or "cp949"
  std::string text;              // redacted
  // The memory the text was read from through pointers, in the order read: the report asks to
  // keep it, but does not carry it.
  std::vector<AddressRange> ranges;
  bool operator==(const FoundString&) const = default;
};

struct ThreadContext {
  std::string_view source;  // kThreadSource, kExceptionSource, kWow64TebSource, kWow64ScanSource
  RegisterContext context;
};

// A code address inside a loaded module.
struct CodeLocation {
  std::string module;   // the module's file name
  uint64_t offset = 0;  // the address minus the module's start
  bool operator==(const CodeLocation&) const = default;
};

// One entry of the dump's thread list, analysed.
struct AnalyzedThread {
  uint32_t id = 0;
  uint32_t suspend_count = 0;
  uint32_t priority_class = 0;
  uint32_t priority = 0;
  uint64_t teb = 0;
  uint64_t stack_start = 0;         // the stack descriptor's StartOfMemoryRange
  uint64_t stack_size = 0;          // and its DataSize
  std::optional<std::string> name;  // from ThreadNames, redacted
  bool crashed = false;
  std::vector<ThreadContext> contexts;               // in the order gathered
  std::optional<std::string_view> analysis_context;  // the chosen context's source
  std::optional<CodeLocation> ip_location;
  std::vector<FoundString> strings;
};

struct Crash {
  uint32_t thread_id = 0;
  uint64_t ip = 0;
  std::optional<CodeLocation> location;
  std::string_view context_source;
  bool operator==(const Crash&) const = default;
};

// A request for `size` bytes from `start`, cut so that it ends at the largest address at the
// latest.
inline MemoryRequest bounded_request(uint64_t start,
                                     uint64_t size,
                                     uint8_t priority,
                                     std::string reason) {
  return {start, std::min(size, std::numeric_limits<uint64_t>::max() - start), priority,
          std::move(reason)};
}

}  // namespace qz::crash
