/*
 * Builds small minidumps in memory and checks what the thread analysis makes of them: contexts,
 * found texts, memory requests, stack regions and the crash. Most cases are table rows: a Scene
 * goes through build() into dump bytes, the dump is opened and analysed, and the results are
 * flattened to strings by describe() so that a mismatch prints readably. Those strings are
 * compared as ordered lists, so the order of requests and texts is part of what is checked.
 * Separate tests cover copied thread fields, the cap on call sites, cancellation and addresses
 * near the 64-bit limit.
 */
#include "crash/thread_analysis.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "crash/testing/analyze_dump_threads.h"
#include "crash/testing/dump_builder.h"

namespace qz::crash {
namespace {

using namespace testing;

// As a little-endian pointer "abcd" is 0x0064006300620061, which lies 0x620061 past this base and
// so inside a module of size 0x1000000.
constexpr uint64_t kDisguiseBase =
    0x0064006300000000;  // holds the UTF-16 bytes of "abcd" as a pointer

// Covers 0x400000 up to 0x410000. Instruction pointers in the rows are mostly 0x401000 or a little
// above, so their expected location is quor.dat plus the distance from 0x400000, such as 0x1000.
ModuleSpec quor_dat() {
  return {.base = 0x400000, .size = 0x10000, .name = u"C:\\Games\\quor.dat"};
}

// What a dump is built from.
struct Scene {
  std::vector<ThreadSpec> threads;
  // When empty, build() adds no memory list at all rather than an empty one.
  std::vector<MemorySpec> memory = {};
  // Replaced as a whole when a row sets it, so a row that needs a further module has to list
  // quor_dat() again.
  std::vector<ModuleSpec> modules = {quor_dat()};
  // Decides whether the dump has an exception; without it exception_context is ignored.
  std::optional<uint32_t> exception_thread = std::nullopt;
  // Left empty with exception_thread set, it gives an exception without a context record, and the
  // crash then takes the thread's own context.
  Bytes exception_context = {};
  std::vector<std::pair<uint32_t, std::u16string>> names = {};
  bool wow64 = false;
};

// Turns a scene into the bytes of a dump. The module and thread lists are always added, the
// exception, thread names and memory list only when the scene has them, so rows also cover dumps
// lacking those streams.
Bytes build(const Scene& s) {
  DumpBuilder b;
  add_module_list(b, s.modules);
  add_thread_list(b, s.threads);
  if (s.exception_thread)
    add_exception(b, {.thread_id = *s.exception_thread, .code = 0xC0000005}, s.exception_context);
  if (!s.names.empty())
    add_thread_names(b, s.names);
  if (!s.memory.empty())
    add_memory_list(b, s.memory);
  return b.build();
}

// Takes the buffer by value and returns it, so calls can be nested to place several texts. The
// text and its 0 must fit: 15 characters at 0x27F0 of a 0x2800-byte buffer put the 0 in the very
// last byte.
Bytes with_text(Bytes bytes, size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes.begin() + offset);
  bytes.at(offset + text.size()) = 0;
  return bytes;
}

// The UTF-16 units of ASCII `text` and a 0 unit, at `offset`.
Bytes with_utf16(Bytes bytes, size_t offset, std::string_view text) {
  // Runs one step past the text to write the closing 0 unit, so "abcd" takes 10 bytes. The offset
  // may be odd, which one row uses to put a text off the pointer steps.
  for (size_t i = 0; i <= text.size(); ++i)
    put_le(bytes, offset + 2 * i, i < text.size() ? text[i] : 0, 2);
  return bytes;
}

// Writes a slot of 8 bytes unless told otherwise; rows with x86 pointers pass a width of 4.
Bytes with_le(Bytes bytes, size_t offset, uint64_t value, int width = 8) {
  put_le(bytes, offset, value, width);
  return bytes;
}

// Unlike with_text it adds no closing 0, so it suits binary records. The whole of `what` must fit
// behind the offset.
Bytes placed(Bytes bytes, size_t offset, const Bytes& what) {
  std::copy(what.begin(), what.end(), bytes.begin() + offset);
  return bytes;
}

// A record that neither layout reads: 1231 bytes, ContextFlags of zero.
Bytes unreadable_context() {
  // One byte short of the 1232 of an amd64 record, and with zero at offset 0, where an x86 record
  // keeps its ContextFlags, so both layouts are ruled out.
  return with_le(amd64_context(0x401000, 0x20000, 1231), 0, 0, 4);
}

// Gives one line per request, such as "code:7 0x400f80 0x100 p0": reason, start, size and
// priority, with start and size in hex.
std::vector<std::string> describe(const std::vector<MemoryRequest>& requests) {
  std::vector<std::string> out;
  for (const MemoryRequest& r : requests)
    out.push_back(fmt::format("{} {:#x} {:#x} p{}", r.reason, r.start, r.size, r.priority));
  return out;
}

// The slot and the address ranges are appended only when present. An inline text is therefore
// expected without them, and one that gained a slot or range would fail the comparison.
std::vector<std::string> describe(const std::vector<FoundString>& strings) {
  std::vector<std::string> out;
  for (const FoundString& s : strings) {
    std::string text = fmt::format("{} {:#x} {} \"{}\"", s.via, s.address, s.encoding, s.text);
    if (s.slot)
      text += fmt::format(" slot {:#x}", *s.slot);
    for (const AddressRange& r : s.ranges)
      text += fmt::format(" [{:#x},{:#x})", r.start, r.end);
    out.push_back(text);
  }
  return out;
}

// One case of the table. `contexts` and `analysis` need one entry for each thread of the scene,
// because the Cases test walks them by thread index.
struct Row {
  std::string name;
  Scene scene;
  std::vector<std::vector<std::string>> contexts;  // each thread's, by source
  std::vector<std::string> analysis;               // each thread's analysis context, or "null"
  std::vector<std::string> requests;
  // Checks beyond the common ones. The default does nothing, so the Cases test can call it without
  // asking whether a row has set it.
  std::function<void(const ThreadAnalysis&)> more = [](const ThreadAnalysis&) {};
};

// In the expected requests a code window is 0x200 bytes each side of the instruction pointer for
// the crashed thread and 0x80 for others. A stack request starts up to 0x400 below the stack
// pointer, but not before its memory range, and runs to the range's end. Stacks have priority 0 on
// the crashed thread and 2 elsewhere.
std::vector<Row> rows() {
  std::vector<Row> rows;
  rows.push_back({
      .name = "a record neither layout reads gives no context",
      .scene = {.threads = {{.id = 7, .context = unreadable_context()}},
                .memory = {{0x20000, with_text(Bytes(0x100), 0, "a text on the stack")}}},
      .contexts = {{}},
      .analysis = {"null"},
      .requests = {},
      .more =
          [](const ThreadAnalysis& a) {
            // Without a context there is no stack pointer to start from, so the text in the dump's
            // memory must stay unfound and no stack region is reported.
            EXPECT_FALSE(a.threads[0].ip_location);
            EXPECT_TRUE(a.threads[0].strings.empty());
            EXPECT_FALSE(a.threads[0].name);
            EXPECT_TRUE(a.stack_regions.empty());
            EXPECT_FALSE(a.crash);
          },
  });
  // The slot width matters here: read as 8 bytes, the first slot would be 0x00401234FFFFFFFF,
  // outside the module. Read as 4 bytes, the second is 0x401234, and its call site request starts
  // 0x40 before it, at 0x4011f4.
  rows.push_back({
      .name = "an x86 record is analysed with 4-byte pointers",
      .scene = {.threads = {{.id = 7, .context = x86_context(0x401000, 0x20000)}},
                .memory = {{0x20000,
                            with_le(with_le(Bytes(0x40), 0, 0xFFFFFFFF, 4), 4, 0x401234, 4)}}},
      .contexts = {{"thread"}},
      .analysis = {"thread"},
      .requests = {"code:7 0x400f80 0x100 p0", "stack:7 0x20000 0x40 p2",
                   "callsite:7 0x4011f4 0x40 p3"},
      .more =
          [](const ThreadAnalysis& a) {
            EXPECT_EQ(a.threads[0].ip_location, (CodeLocation{"quor.dat", 0x1000}));
            EXPECT_EQ(a.stack_regions,
                      (std::vector<ScanRegion>{{0x20000, 0x20040, "stack of thread 7"}}));
          },
  });
  // The two contexts differ in both registers, so each request shows which was used. The code
  // window is 0x402000 - 0x200 = 0x401e00. The stack would start at 0x30100 - 0x400 but is held to
  // the range's start, 0x30000.
  rows.push_back({
      .name = "the crashed thread analyses the exception's context",
      .scene = {.threads = {{.id = 1, .context = amd64_context(0x401000, 0x30000)}},
                .memory = {{0x30000, Bytes(0x200)}},
                .exception_thread = 1,
                .exception_context = amd64_context(0x402000, 0x30100)},
      .contexts = {{"thread", "exception"}},
      .analysis = {"exception"},
      .requests = {"code:1 0x401e00 0x400 p0", "stack:1 0x30000 0x200 p0",
                   "reg:rsp 0x2ff00 0x400 p1"},
      .more =
          [](const ThreadAnalysis& a) {
            EXPECT_TRUE(a.threads[0].crashed);
            EXPECT_EQ(a.crash, (Crash{1, 0x402000, CodeLocation{"quor.dat", 0x2000}, "exception"}));
          },
  });
  // The amd64 context is still listed among the thread's contexts, but it isn't chosen for
  // analysis. The 0x100 bytes of stack are all zero, so a scan has no x86 record to find there
  // either.
  rows.push_back({
      .name = "WOW64: a thread with only its amd64 context is not analysed",
      .scene = {.threads = {{.id = 3,
                             .stack_start = 0x20000,
                             .stack = Bytes(0x100),
                             .context = amd64_context(0x401000, 0x20080)}},
                .memory = {{0x20000, Bytes(0x100)}},
                .wow64 = true},
      .contexts = {{"thread"}},
      .analysis = {"null"},
      .requests = {},
  });
  // The pointer to the CPU area is read 0x1488 bytes past the TEB: 0x7000 + 0x1488 = 0x8488. It
  // holds 0x60000, where 0x2d0 bytes are requested. No stack or register request follows, because
  // the dump has no memory at 0x50000.
  rows.push_back({
      .name = "WOW64: an x86 exception context comes before the one found through the TEB",
      .scene = {.threads = {{.id = 1, .teb = 0x7000, .context = amd64_context(0x401000, 0x20000)}},
                .memory = {{0x8488, with_le(Bytes(8), 0, 0x60000)},
                           {0x60000, wow64_cpu_area(x86_context(0x401200, 0x50010))}},
                .exception_thread = 1,
                .exception_context = x86_context(0x401100, 0x50000),
                .wow64 = true},
      .contexts = {{"thread", "exception", "wow64-teb"}},
      .analysis = {"exception"},
      .requests = {"wow64-teb:1 0x8488 0x8 p0", "wow64-cpu:1 0x60000 0x2d0 p0",
                   "code:1 0x400f00 0x400 p0"},
      .more =
          [](const ThreadAnalysis& a) {
            // The context found through the TEB is still collected, as the third, though the
            // exception's is the one analysed. Its own instruction pointer, 0x401200, tells the
            // two apart.
            EXPECT_EQ(a.threads[0].contexts[2].context.instruction_pointer, 0x401200u);
            EXPECT_EQ(a.crash->context_source, "exception");
          },
  });
  // The area at 0x60000 differs from the good one of the row before only in its instruction
  // pointer of 0. The stack holds a good area at 0x100, on an 8-byte step, so a scan would find
  // it; the "null" shows that a pointer read through the TEB rules the scan out even when its area
  // fails.
  rows.push_back({
      .name = "WOW64: an area that fails the probe keeps both requests and no stack is scanned",
      .scene = {.threads = {{.id = 4,
                             .teb = 0x7000,
                             .stack_start = 0x70000,
                             .stack = Bytes(0x800),
                             .context = amd64_context(0x401000, 0x70400)}},
                .memory = {{0x8488, with_le(Bytes(8), 0, 0x60000)},
                           {0x60000, wow64_cpu_area(x86_context(0, 0x50010))},
                           {0x70000, placed(Bytes(0x800), 0x100,
                                            wow64_cpu_area(x86_context(0x401300, 0x70400)))}},
                .wow64 = true},
      .contexts = {{"thread"}},
      .analysis = {"null"},
      .requests = {"wow64-teb:4 0x8488 0x8 p0", "wow64-cpu:4 0x60000 0x2d0 p0"},
  });
  {
    // An area with a record no layout reads at 0, a good one off the 8-byte steps at 724, the
    // first good one on a step at 1600 and another at 2400.
    Bytes stack = with_le(Bytes(0x1000), 2, 0x014C, 2);
    // 724 is 4 past a multiple of 8, so a scan in 8-byte steps passes over it. Each area here has
    // its own instruction pointer, so the result names the one taken. At 720 bytes each, the areas
    // don't overlap.
    stack = placed(stack, 724, wow64_cpu_area(x86_context(0x401500, 0x70F00)));
    stack = placed(stack, 1600, wow64_cpu_area(x86_context(0x401300, 0x70F00)));
    stack = placed(stack, 2400, wow64_cpu_area(x86_context(0x401400, 0x70F00)));
    // The area at 1600 = 0x640 is requested at 0x70640. Its stack pointer 0x70F00, not the amd64
    // one of 0x70400, sets the stack request: from 0x70b00 to the range's end at 0x71000, 0x500
    // bytes.
    rows.push_back({
        .name = "WOW64: the stack scan takes the first 8-byte step whose area probes true",
        .scene = {.threads = {{.id = 5,
                               .stack_start = 0x70000,
                               .stack = Bytes(0x1000),
                               .context = amd64_context(0x401000, 0x70400)}},
                  .memory = {{0x70000, stack}},
                  .wow64 = true},
        .contexts = {{"thread", "wow64-scan"}},
        .analysis = {"wow64-scan"},
        .requests = {"wow64-cpu:5 0x70640 0x2d0 p0", "code:5 0x401280 0x100 p0",
                     "stack:5 0x70b00 0x500 p2"},
        .more =
            [](const ThreadAnalysis& a) {
              // 0x1300 belongs to the area at 1600; the unaligned one would give 0x1500 and the
              // later one 0x1400.
              EXPECT_EQ(a.threads[0].ip_location, (CodeLocation{"quor.dat", 0x1300}));
            },
    });
  }
  // Cutting the start to 0 leaves the size whole: the crashed thread's 0x100 - 0x200 becomes start
  // 0 with the full 0x400 bytes. Thread 2 has the same instruction pointer but a narrower window,
  // so it still starts at 0x80.
  rows.push_back({
      // The window of another thread is 128 bytes each side: from 0 only below 128.
      .name = "code windows start at 0 below their width: 512 crashed, 128 others",
      .scene = {.threads = {{.id = 1, .context = amd64_context(0x100, 0x9000)},
                            {.id = 2, .context = amd64_context(0x100, 0x9000)},
                            {.id = 3, .context = amd64_context(0x40, 0x9000)}},
                .exception_thread = 1},
      .contexts = {{"thread"}, {"thread"}, {"thread"}},
      .analysis = {"thread", "thread", "thread"},
      .requests = {"code:1 0x0 0x400 p0", "code:2 0x80 0x100 p0", "code:3 0x0 0x100 p0"},
      .more =
          [](const ThreadAnalysis& a) {
            // No module covers 0x100, so the crash has no location, and the exception brings no
            // context of its own, so the source is "thread".
            EXPECT_EQ(a.crash, (Crash{1, 0x100, std::nullopt, "thread"}));
          },
  });
  // The stack request reaches 0x400 below the stack pointer, but texts are looked for only from
  // the pointer up, so the one at 0x810 is left out. There is no request for rsp, since 0x1000 is
  // below the smallest register value that asks for memory.
  rows.push_back({
      .name = "sp 0x1000 in 0x800-0x3000: stack from 0xC00, texts from 0x1000",
      .scene = {.threads = {{.id = 1, .context = amd64_context(0x401000, 0x1000)}},
                .memory = {{0x800, with_text(with_text(Bytes(0x2800), 0x10, "below the span"),
                                             0x27F0, "end of the span")}},
                .exception_thread = 1},
      .contexts = {{"thread"}},
      .analysis = {"thread"},
      .requests = {"code:1 0x400e00 0x400 p0", "stack:1 0xc00 0x2400 p0"},
      .more =
          [](const ThreadAnalysis& a) {
            // The region is the whole memory range holding the stack pointer, wider than the
            // request, which starts at 0xC00.
            EXPECT_EQ(a.stack_regions,
                      (std::vector<ScanRegion>{{0x800, 0x3000, "stack of thread 1"}}));
            EXPECT_EQ(describe(a.threads[0].strings),
                      (std::vector<std::string>{"inline 0x2ff0 ascii \"end of the span\""}));
          },
  });
  // The copy at the lowest address, 0x20010, is the one kept. The name of thread 8, which isn't in
  // the thread list, must do no harm to the name of thread 9.
  rows.push_back({
      .name = "one text at three offsets is kept once; the name is redacted",
      .scene = {.threads = {{.id = 9, .context = amd64_context(0x401000, 0x20000)}},
                .memory = {{0x20000,
                            with_text(with_text(with_text(Bytes(0x100), 0x10, "hello world"), 0x40,
                                                "hello world"),
                                      0x80, "hello world")}},
                .names = {{9, u"worker of Alice"}, {8, u"another"}}},
      .contexts = {{"thread"}},
      .analysis = {"thread"},
      .requests = {"code:9 0x400f80 0x100 p0", "stack:9 0x20000 0x100 p2"},
      .more =
          [](const ThreadAnalysis& a) {
            EXPECT_EQ(describe(a.threads[0].strings),
                      (std::vector<std::string>{"inline 0x20010 ascii \"hello world\""}));
            EXPECT_EQ(a.threads[0].name, "worker of <user>");
          },
  });
  // The slot leads to a block whose first pointer reaches a real text, so following it would
  // report "indirect text". The bound is exclusive, as it is for registers: 0x10000 itself is too
  // small.
  rows.push_back({
      .name = "a slot of 0x10000 is neither followed nor remembered",
      .scene = {.threads = {{.id = 1, .context = amd64_context(0x401000, 0x20000)}},
                .memory = {{0x20000, with_le(Bytes(0x40), 0, 0x10000)},
                           {0x10000, with_le(Bytes(0x40), 0, 0x50000)},
                           {0x50000, with_text(Bytes(0x20), 0, "indirect text")}},
                .exception_thread = 1},
      .contexts = {{"thread"}},
      .analysis = {"thread"},
      .requests = {"code:1 0x400e00 0x400 p0", "stack:1 0x20000 0x40 p0",
                   "reg:rsp 0x1fe00 0x400 p1"},
      .more = [](const ThreadAnalysis& a) { EXPECT_TRUE(a.threads[0].strings.empty()); },
  });
  // The first "abcd" fills the slot at 0x20000 and is taken as a code address, which gives the
  // call site request at that value less 0x40. The second starts at the odd offset 0x23, so no
  // aligned slot holds it whole and it stays a text.
  rows.push_back({
      .name = "a short aligned text that reads as a module address is dropped, unaligned kept",
      .scene = {.threads = {{.id = 9, .context = amd64_context(0x401000, 0x20000)}},
                .memory = {{0x20000, with_utf16(with_utf16(Bytes(0x40), 0, "abcd"), 0x23, "abcd")}},
                .modules = {quor_dat(),
                            {.base = kDisguiseBase, .size = 0x1000000, .name = u"disguise.dll"}}},
      .contexts = {{"thread"}},
      .analysis = {"thread"},
      .requests = {"code:9 0x400f80 0x100 p0", "stack:9 0x20000 0x40 p2",
                   "callsite:9 0x64006300620021 0x40 p3"},
      .more =
          [](const ThreadAnalysis& a) {
            EXPECT_EQ(describe(a.threads[0].strings),
                      (std::vector<std::string>{"inline 0x20023 utf16 \"abcd\""}));
          },
  });
  {
    // Each text is 8 characters and a 0, so 9 bytes follow one another without gaps and the stack
    // is 5400 = 0x1518 bytes, the size in the expected request.
    Bytes stack(600 * 9);
    for (size_t i = 0; i < 600; ++i)
      stack = with_text(std::move(stack), 9 * i, fmt::format("text{:04}", i));
    rows.push_back({
        .name = "600 texts on the crashed thread keep the first 512",
        .scene = {.threads = {{.id = 1, .context = amd64_context(0x401000, 0x20000)}},
                  .memory = {{0x20000, stack}},
                  .exception_thread = 1},
        .contexts = {{"thread"}},
        .analysis = {"thread"},
        .requests = {"code:1 0x400e00 0x400 p0", "stack:1 0x20000 0x1518 p0",
                     "reg:rsp 0x1fe00 0x400 p1"},
        .more =
            [](const ThreadAnalysis& a) {
              // Texts are kept in address order, so the cap drops the later ones and the last kept
              // is number 511. The size is asserted first because front() and back() need a list
              // that isn't empty.
              const std::vector<FoundString>& strings = a.threads[0].strings;
              ASSERT_EQ(strings.size(), 512u);
              EXPECT_EQ(strings.front().text, "text0000");
              EXPECT_EQ(strings.back().text, "text0511");
            },
    });
  }
  {
    // The single memory range is 0x10000 to 0x11000, so rbx points into it and is refused for its
    // value alone, while rdx is large enough but points outside. The window for rcx, 0x10001 -
    // 0x200 = 0xfe01, isn't cut to the range.
    Bytes context = amd64_context(0x401000, 0x10800);
    put_le(context, 144, 0x10000, 8);   // rbx: too small
    put_le(context, 128, 0x10001, 8);   // rcx
    put_le(context, 136, 0x900000, 8);  // rdx: outside the memory
    rows.push_back({
        .name = "registers ask for the memory they point into, from 0x10001",
        .scene = {.threads = {{.id = 1, .context = context}},
                  .memory = {{0x10000, Bytes(0x1000)}},
                  .exception_thread = 1},
        .contexts = {{"thread"}},
        .analysis = {"thread"},
        .requests = {"code:1 0x400e00 0x400 p0", "stack:1 0x10400 0xc00 p0",
                     "reg:rcx 0xfe01 0x400 p1", "reg:rsp 0x10600 0x400 p1"},
    });
  }
  {
    // The 'x' stands directly before the text that 0x40010 points to, so that pointer lands inside
    // a longer run of characters. No such text is expected; the next slot of the block, at
    // 0x30008, supplies the indirect one.
    Bytes middle = with_text(Bytes(0x40), 0x10, "middle text");
    middle[0xF] = 'x';
    // Sizes include the closing 0: "pointed text" is 12 + 1 = 0xd bytes, and "indirect text" is
    // (13 + 1) * 2 = 0x1c bytes in UTF-16. An indirect text asks for two pieces, the 8-byte slot
    // in the block and the text itself, since both are needed to follow the path again.
    rows.push_back({
        .name = "texts pointed to, and reached through a block of pointers",
        .scene = {.threads = {{.id = 1, .context = amd64_context(0x401000, 0x20000)}},
                  .memory = {{0x20000, with_le(with_le(Bytes(0x20), 8, 0x30000), 16, 0x60000)},
                             {0x30000, with_le(with_le(Bytes(0x40), 0, 0x40010), 8, 0x50000)},
                             {0x40000, middle},
                             {0x50000, with_utf16(Bytes(0x40), 0, "indirect text")},
                             {0x60000, with_text(Bytes(0x20), 0, "pointed text")}},
                  .exception_thread = 1},
        .contexts = {{"thread"}},
        .analysis = {"thread"},
        .requests = {"code:1 0x400e00 0x400 p0", "stack:1 0x20000 0x20 p0",
                     "string:1:pointer 0x60000 0xd p1", "string:1:indirect 0x30008 0x8 p1",
                     "string:1:indirect 0x50000 0x1c p1", "reg:rsp 0x1fe00 0x400 p1"},
        .more =
            [](const ThreadAnalysis& a) {
              // The pointed text comes first although its slot, 0x20010, lies after 0x20008, the
              // slot of the indirect one: direct pointers are listed before those reached through
              // a block.
              EXPECT_EQ(describe(a.threads[0].strings),
                        (std::vector<std::string>{
                            "pointer 0x60000 ascii \"pointed text\" slot 0x20010 [0x60000,0x6000d)",
                            "indirect 0x50000 utf16 \"indirect text\" slot 0x20008 "
                            "[0x30008,0x30010) [0x50000,0x5001c)"}));
            },
    });
  }
  // The first entry has the right id but no readable context, so it yields no crash facts and no
  // requests. The code request comes from the second entry alone.
  rows.push_back({
      .name = "of two entries with the exception's id, the first with a context gives the crash",
      .scene = {.threads = {{.id = 1, .context = unreadable_context()},
                            {.id = 1, .context = amd64_context(0x401000, 0x9000)}},
                .exception_thread = 1},
      .contexts = {{}, {"thread"}},
      .analysis = {"null", "thread"},
      .requests = {"code:1 0x400e00 0x400 p0"},
      .more =
          [](const ThreadAnalysis& a) {
            // Both entries are marked crashed, as the mark goes by thread id and not by which
            // entry supplied the context.
            EXPECT_TRUE(a.threads[0].crashed);
            EXPECT_TRUE(a.threads[1].crashed);
            EXPECT_EQ(a.crash, (Crash{1, 0x401000, CodeLocation{"quor.dat", 0x1000}, "thread"}));
          },
  });
  return rows;
}

TEST(ThreadAnalysisTest, Cases) {
  const RedactionPair pairs[] = {make_redaction_pair("Alice", "<user>")};
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = build(row.scene);
    auto dump = open_minidump(bytes);
    // An ASSERT ends the whole test, so a row whose dump can't be opened also stops the rows after
    // it; the EXPECTs below let the other rows run.
    ASSERT_TRUE(dump) << dump.error();
    const ThreadAnalysis a = analyze_dump_threads(*dump, row.scene.wow64, pairs);
    // Must come before the loop and row.more, which index threads by the row's own expectations.
    ASSERT_EQ(a.threads.size(), row.contexts.size());
    for (size_t i = 0; i < a.threads.size(); ++i) {
      std::vector<std::string> sources;
      for (const ThreadContext& c : a.threads[i].contexts)
        sources.emplace_back(c.source);
      EXPECT_EQ(sources, row.contexts[i]) << "thread " << i;
      // A thread with no context chosen for analysis has no value here, and "null" stands for that
      // in the table.
      EXPECT_EQ(a.threads[i].analysis_context.value_or("null"), row.analysis[i]) << "thread " << i;
    }
    EXPECT_EQ(describe(a.requests), row.requests);
    EXPECT_FALSE(a.cancelled);
    row.more(a);
  }
}

// The numeric fields have distinct values, so two fields swapped on the way from the dump would
// show. The thread has no context, and its entry must be copied all the same.
TEST(ThreadAnalysisTest, CopiesTheThreadListEntry) {
  const Bytes bytes = build({.threads = {{.id = 12,
                                          .suspend_count = 2,
                                          .priority_class = 0x20,
                                          .priority = 3,
                                          .teb = 0x7FF000,
                                          .stack_start = 0x20000,
                                          .stack = Bytes(0x30)}}});
  auto dump = open_minidump(bytes);
  ASSERT_TRUE(dump);
  const ThreadAnalysis a = analyze_dump_threads(*dump, false);
  ASSERT_EQ(a.threads.size(), 1u);
  const AnalyzedThread& t = a.threads[0];
  EXPECT_EQ(std::tie(t.id, t.suspend_count, t.priority_class, t.priority, t.teb, t.stack_start,
                     t.stack_size),
            std::make_tuple(12u, 2u, 0x20u, 3u, 0x7FF000ull, 0x20000ull, 0x30ull));
  EXPECT_FALSE(t.crashed);
}

TEST(ThreadAnalysisTest, CollectsUpTo512DistinctCallSites) {
  // 600 addresses inside the module, each in two slots one after the other.
  Bytes stack(1200 * 8);
  // i / 2 gives each address to two neighbouring slots. The highest is 0x401000 + 16 * 599 =
  // 0x403570, still inside quor.dat, so every slot counts as a call site and only duplicates and
  // the cap reduce them.
  for (size_t i = 0; i < 1200; ++i)
    put_le(stack, 8 * i, 0x401000 + 16 * (i / 2), 8);
  const Bytes bytes = build({.threads = {{.id = 1, .context = amd64_context(0x401000, 0x20000)}},
                             .memory = {{0x20000, stack}},
                             .exception_thread = 1});
  auto dump = open_minidump(bytes);
  ASSERT_TRUE(dump);
  const ThreadAnalysis a = analyze_dump_threads(*dump, false);
  std::vector<std::string> sites;
  std::vector<std::string> expected;
  for (const MemoryRequest& r : a.requests) {
    if (r.reason == "callsite:1")
      sites.push_back(fmt::format("{:#x} {} p{}", r.start, r.size, r.priority));
  }
  // The first 512 distinct addresses in stack order, each asking for the 64 bytes before it. The
  // priority is 1 because the thread crashed; call sites of other threads get 3.
  for (size_t i = 0; i < 512; ++i)
    expected.push_back(fmt::format("{:#x} 64 p1", 0x401000 + 16 * i - 64));
  EXPECT_EQ(sites, expected);
}

TEST(ThreadAnalysisTest, StopsBetweenThreadsOnceCancelled) {
  Scene scene;
  for (uint32_t id = 1; id <= 5; ++id)
    scene.threads.push_back({.id = id, .context = amd64_context(0x401000, 0x9000)});
  const Bytes bytes = build(scene);
  auto dump = open_minidump(bytes);
  ASSERT_TRUE(dump);
  int asked = 0;
  // The callback turns true at its third call, and two threads are expected, so it is asked once
  // for each thread before the work on it. Asking more often in the analysis would lower the
  // number of finished threads and fail this test.
  const ThreadAnalysis a = analyze_dump_threads(*dump, false, {}, [&] { return ++asked > 2; });
  EXPECT_TRUE(a.cancelled);
  ASSERT_EQ(a.threads.size(), 2u);
  EXPECT_EQ(a.threads[1].id, 2u);
  EXPECT_EQ(describe(a.requests),
            (std::vector<std::string>{"code:1 0x400f80 0x100 p0", "code:2 0x400f80 0x100 p0"}));
}

// Starts are computed as usual and sizes are cut so that start + size is at most 2^64 - 1. The
// code window starts at kTop - 0x210 and so gets 0x210 bytes in place of 0x400; the rsp window
// starts at kTop - 0x280 and gets 0x280. The memory range itself would run past the top, and its
// stack request is cut to 0x100.
TEST(ThreadAnalysisTest, RequestsNeverEndPastTheLargestAddress) {
  constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
  const Bytes bytes =
      build({.threads = {{.id = 1, .context = amd64_context(kTop - 0x10, kTop - 0x80)}},
             .memory = {{kTop - 0x100, Bytes(0x200)}},
             .exception_thread = 1});
  auto dump = open_minidump(bytes);
  ASSERT_TRUE(dump);
  const ThreadAnalysis a = analyze_dump_threads(*dump, false);
  EXPECT_EQ(describe(a.requests),
            (std::vector<std::string>{"code:1 0xfffffffffffffdef 0x210 p0",
                                      "stack:1 0xfffffffffffffeff 0x100 p0",
                                      "reg:rsp 0xfffffffffffffd7f 0x280 p1"}));
}

}  // namespace
}  // namespace qz::crash
