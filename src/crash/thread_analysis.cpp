#include "crash/thread_analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "crash/stack_texts.h"
#include "crash/wow64_context.h"

namespace qz::crash {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Bytes of code kept each side of the instruction pointer.
constexpr uint64_t kCrashedCodeWindow = 512;
constexpr uint64_t kOtherCodeWindow = 128;
// The stack kept: from below the stack pointer to above it.
constexpr uint64_t kStackBelow = 1024;
constexpr uint64_t kCrashedStackAbove = 0x40000;
constexpr uint64_t kOtherStackAbove = 0x10000;
constexpr uint64_t kScanSpan = 0x20000;
constexpr size_t kMaxCallSites = 512;
constexpr uint64_t kCallSiteBytes = 64;
constexpr uint64_t kRegisterBytesBelow = 512;
constexpr uint64_t kRegisterBytes = 1024;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > kMax - a ? kMax : a + b;
}

uint64_t floored_sub(uint64_t a, uint64_t b) {
  return a < b ? 0 : a - b;
}

std::optional<CodeLocation> locate(const ModuleRanges& modules, uint64_t address) {
  const ModuleRange* module = modules.find(address);
  if (module == nullptr)
    return std::nullopt;
  return CodeLocation{module->file_name, address - module->start};
}

// In a WOW64 dump: an x86 exception context, else the first WOW64 one. Otherwise the exception's
// context, else the thread's.
const ThreadContext* choose_analysis_context(const std::vector<ThreadContext>& contexts,
                                             bool wow64) {
  auto first = [&](auto&& wanted) -> const ThreadContext* {
    for (const ThreadContext& c : contexts) {
      if (wanted(c))
        return &c;
    }
    return nullptr;
  };
  if (wow64) {
    if (const ThreadContext* c = first([](const ThreadContext& c) {
          return c.source == kExceptionSource && c.context.arch == "x86";
        }))
      return c;
    return first([](const ThreadContext& c) { return c.source.starts_with("wow64"); });
  }
  if (const ThreadContext* c =
          first([](const ThreadContext& c) { return c.source == kExceptionSource; }))
    return c;
  return first([](const ThreadContext& c) { return c.source == kThreadSource; });
}

class ThreadAnalyzer {
 public:
  ThreadAnalyzer(const ThreadAnalysisInput& in, ThreadAnalysis& out) : in_(in), out_(out) {}

  void analyze(const ThreadEntry& entry) {
    AnalyzedThread t;
    t.id = entry.id;
    t.suspend_count = entry.suspend_count;
    t.priority_class = entry.priority_class;
    t.priority = entry.priority;
    t.teb = entry.teb;
    t.stack_start = entry.stack_start;
    t.stack_size = entry.stack_location.size;
    t.crashed = in_.exception && in_.exception->thread_id == entry.id;

    if (entry.context) {
      if (std::optional<RegisterContext> c = write_amd64_context(*entry.context))
        t.contexts.push_back({kThreadSource, std::move(*c)});
    }
    if (t.crashed && in_.exception->context)
      t.contexts.push_back({kExceptionSource, *in_.exception->context});
    if (in_.wow64 && in_.memory) {
      Wow64Context wow64 = find_wow64_context(*in_.memory, entry);
      if (wow64.context)
        t.contexts.push_back(std::move(*wow64.context));
      for (MemoryRequest& r : wow64.requests)
        out_.requests.push_back(std::move(r));
    }

    if (in_.names) {
      if (auto named = in_.names->find(entry.id); named != in_.names->end() && named->second)
        t.name = redact_text(*named->second, in_.redaction);
    }

    if (const ThreadContext* chosen = choose_analysis_context(t.contexts, in_.wow64)) {
      t.analysis_context = chosen->source;
      analyze_context(t, *chosen);
    }
    out_.threads.push_back(std::move(t));
  }

 private:
  void analyze_context(AnalyzedThread& t, const ThreadContext& chosen) {
    const RegisterContext& c = chosen.context;
    const uint64_t ip = c.instruction_pointer;
    const uint64_t sp = c.stack_pointer;
    t.ip_location = locate(in_.modules, ip);
    if (t.crashed && !out_.crash)
      out_.crash = Crash{t.id, ip, t.ip_location, chosen.source};

    const uint64_t window = t.crashed ? kCrashedCodeWindow : kOtherCodeWindow;
    request(floored_sub(ip, window), 2 * window, 0, fmt::format("code:{}", t.id));

    if (in_.memory) {
      if (const MemoryRange* range = in_.memory->find(sp))
        analyze_stack(t, *range, sp, c.arch == "x86" ? 4 : 8);
    }

    if (t.crashed && in_.memory) {
      for (const auto& [name, v] : c.registers) {
        if (v >= kSmallestPointer && in_.memory->find(v))
          request(v - kRegisterBytesBelow, kRegisterBytes, 1, fmt::format("reg:{}", name));
      }
    }
  }

  void analyze_stack(AnalyzedThread& t, const MemoryRange& range, uint64_t sp, size_t ptr) {
    out_.stack_regions.push_back(
        {range.start, range.end(), fmt::format("stack of thread {}", t.id)});

    const uint64_t start = std::max(range.start, floored_sub(sp, kStackBelow));
    const uint64_t end = std::min(
        range.end(), saturating_add(sp, t.crashed ? kCrashedStackAbove : kOtherStackAbove));
    if (start < end)
      request(start, end - start, t.crashed ? 0 : 2, fmt::format("stack:{}", t.id));

    const StackSpan span{sp, in_.memory->read(sp, kScanSpan)};
    if (span.bytes.empty())
      return;
    t.strings = find_stack_texts(span, {ptr, t.crashed}, *in_.memory, in_.modules, in_.redaction);
    const uint8_t later = t.crashed ? 1 : 3;
    for (const FoundString& s : t.strings) {
      for (const AddressRange& r : s.ranges) {
        if (r.end > r.start)
          request(r.start, r.end - r.start, later, fmt::format("string:{}:{}", t.id, s.via));
      }
    }

    std::unordered_set<uint64_t> sites;
    for (size_t o = 0; ptr <= span.bytes.size() - o; o += ptr) {
      if (sites.size() == kMaxCallSites)
        break;
      const uint64_t v = read_pointer(span.bytes, o, ptr);
      if (in_.modules.find(v) && sites.insert(v).second)
        request(floored_sub(v, kCallSiteBytes), kCallSiteBytes, later,
                fmt::format("callsite:{}", t.id));
    }
  }

  void request(uint64_t start, uint64_t size, uint8_t priority, std::string reason) {
    out_.requests.push_back(bounded_request(start, size, priority, std::move(reason)));
  }

  const ThreadAnalysisInput& in_;
  ThreadAnalysis& out_;
};

}  // namespace

ThreadAnalysis analyze_threads(const ThreadAnalysisInput& input) {
  ThreadAnalysis out;
  ThreadAnalyzer analyzer(input, out);
  for (const ThreadEntry& entry : input.threads) {
    if (input.cancelled && input.cancelled()) {
      out.cancelled = true;
      break;
    }
    analyzer.analyze(entry);
  }
  return out;
}

}  // namespace qz::crash
