#include "crash/stack_texts.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "crash/dump_bytes.h"
#include "crash/memory_strings.h"
#include "crash/span_scanner.h"

namespace qz::crash {
namespace {

// The most bytes read for a text found through a pointer.
constexpr uint64_t kPointedTextBytes = 512;
// The block of pointers read for indirect texts.
constexpr uint64_t kIndirectBlockBytes = 64;

// The texts of one thread, each kept once, at most kMaxStackTexts.
class Kept {
 public:
  explicit Kept(std::span<const RedactionPair> pairs) : pairs_(pairs) {}

  bool full() const { return found_.size() >= kMaxStackTexts; }

  void offer(std::optional<uint64_t> slot,
             uint64_t address,
             std::string_view via,
             const StringCandidate& candidate,
             std::vector<AddressRange> ranges) {
    if (full())
      return;
    std::string text = redact_text(candidate.text, pairs_);
    if (!seen_.insert(text).second)
      return;
    found_.push_back({slot, address, via, candidate.encoding, std::move(text), std::move(ranges)});
  }

  std::vector<FoundString> take() { return std::move(found_); }

 private:
  std::span<const RedactionPair> pairs_;
  std::unordered_set<std::string> seen_;
  std::vector<FoundString> found_;
};

// The text starting at `address`, read from the memory range holding it, at most 512 bytes.
std::optional<StringCandidate> text_at(const DumpMemory& memory, uint64_t address) {
  const std::span<const uint8_t> bytes = memory.read(address, kPointedTextBytes);
  if (bytes.empty())
    return std::nullopt;
  return decode_string_candidate(bytes);
}

}  // namespace

uint64_t read_pointer(std::span<const uint8_t> bytes, size_t offset, size_t size) {
  return size == 4 ? read_le<uint32_t>(bytes, offset) : read_le<uint64_t>(bytes, offset);
}

std::vector<FoundString> find_stack_texts(const StackSpan& span,
                                          const StackTextScan& scan,
                                          const DumpMemory& memory,
                                          const ModuleRanges& modules,
                                          std::span<const RedactionPair> pairs) {
  Kept kept(pairs);
  const std::span<const uint8_t> bytes = span.bytes;
  const size_t ptr = scan.pointer_size;

  // Texts lying in the span. A short text at an aligned offset whose bytes, read as a pointer,
  // lie inside a module is a code address that happens to decode: it is dropped, and the walk
  // still skips its bytes.
  const SpanScanner scanner(bytes);
  for (size_t o = 0; o < bytes.size() && !kept.full();) {
    const size_t consumed = scanner.consumed_at(o);
    if (consumed == 0) {
      ++o;
      continue;
    }
    const bool disguised_pointer = consumed <= 2 * ptr && o % ptr == 0 && ptr <= bytes.size() - o &&
                                   modules.find(read_pointer(bytes, o, ptr)) != nullptr;
    if (!disguised_pointer)
      kept.offer(std::nullopt, span.start + o, kViaInline, *scanner.candidate_at(o), {});
    o += consumed;
  }

  // Texts a slot points to. The crashed thread remembers the slots that point to no text for the
  // indirect pass.
  std::vector<std::pair<uint64_t, uint64_t>> missed;  // slot address, value
  for (size_t o = 0; ptr <= bytes.size() - o && !kept.full(); o += ptr) {
    const uint64_t v = read_pointer(bytes, o, ptr);
    if (v < kSmallestPointer || span.holds(v))
      continue;
    if (const std::optional<StringCandidate> text = text_at(memory, v)) {
      kept.offer(span.start + o, v, kViaPointer, *text, {{v, v + text->consumed}});
    } else if (scan.crashed) {
      missed.emplace_back(span.start + o, v);
    }
  }

  // Texts reached through a block of pointers that a remembered slot points to. A pointer whose
  // preceding byte is printable points into the middle of a text and is skipped.
  for (const auto& [slot, v] : missed) {
    if (kept.full())
      break;
    const std::span<const uint8_t> block = memory.read(v, kIndirectBlockBytes);
    for (size_t q = 0; ptr <= block.size() - q; q += ptr) {
      const uint64_t p = read_pointer(block, q, ptr);
      if (p != 0) {
        const std::optional<uint8_t> before = memory.read_le<uint8_t>(p - 1);
        if (before && *before >= 0x20 && *before <= 0x7E)
          continue;
      }
      if (p < kSmallestPointer || span.holds(p))
        continue;
      if (const std::optional<StringCandidate> text = text_at(memory, p)) {
        kept.offer(slot, p, kViaIndirect, *text, {{v + q, v + q + ptr}, {p, p + text->consumed}});
      }
    }
  }
  return kept.take();
}

}  // namespace qz::crash
