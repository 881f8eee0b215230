#include "crash/memory_snippets.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "crash/crash_info.h"
#include "crash/memory_strings.h"
#include "testing/bytes.h"

namespace qz::crash {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

using test::bytes_of;

Bytes utf16(std::string_view text) {
  return utf16le_bytes(text);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Memory over buffers that outlive it.
struct Memory {
  std::deque<Bytes> buffers;
  std::vector<MemoryRange> ranges;
  Memory& add(uint64_t start, Bytes bytes) {
    buffers.push_back(std::move(bytes));
    ranges.push_back({start, buffers.back()});
    return *this;
  }
  Memory& add(uint64_t start, uint64_t size) { return add(start, Bytes(size, 0x11)); }
};

// What a snippet is compared by: its base, reason and size.
struct Shape {
  uint64_t base;
  std::string reason;
  uint64_t size;
  bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
  return out << std::hex << "{0x" << s.base << " " << s.reason << " 0x" << s.size << "}";
}

std::vector<Shape> shapes(const MemorySnippets& served) {
  std::vector<Shape> out;
  for (const MemorySnippet& s : served.snippets)
    out.push_back({s.base, s.reason, s.data.size()});
  return out;
}

TEST(MemorySnippetsTest, ServingTable) {
  struct Case {
    const char* name;
    Memory memory;
    std::vector<MemoryRequest> requests;
    std::vector<Shape> expected;
    bool truncated = false;
  };
  Memory two;  // [0x1000, 0x1400) and [0x1800, 0x1C00)
  two.add(0x1000, 0x400).add(0x1800, 0x400);
  Memory big;
  big.add(0x10000000, 20 * kMiB);
  std::vector<Case> cases = {
      {"the same 1024 bytes twice",
       two,
       {{0x1000, 1024, 0, "code:1"}, {0x1000, 1024, 0, "code:2"}},
       {{0x1000, "code:1", 1024}}},
      {"a request straddling two ranges",
       two,
       {{0x1200, 0x800, 0, "stack:1"}},
       {{0x1200, "stack:1", 0x200}, {0x1800, "stack:1", 0x200}}},
      {"after a gap, a start already kept",
       two,
       {{0x1800, 0x100, 0, "code:1"}, {0x1200, 0x800, 2, "stack:2"}},
       {{0x1800, "code:1", 0x100}, {0x1200, "stack:2", 0x200}, {0x1900, "stack:2", 0x100}}},
      {"a start in a gap", two, {{0x1500, 0x400, 1, "reg:rax"}}, {{0x1800, "reg:rax", 0x100}}},
      {"a request wholly in a gap", two, {{0x1400, 0x400, 1, "reg:rax"}}, {}},
      {"by priority, equal priorities as made",
       two,
       {{0x1000, 8, 2, "stack:2"},
        {0x1010, 8, 0, "code:1"},
        {0x1020, 8, 1, "reg:rip"},
        {0x1030, 8, 0, "wow64-teb:1"}},
       {{0x1010, "code:1", 8},
        {0x1030, "wow64-teb:1", 8},
        {0x1020, "reg:rip", 8},
        {0x1000, "stack:2", 8}}},
      {"20 MiB asked, 16 MiB kept",
       big,
       {{0x10000000, 6 * kMiB, 0, "stack:1"},
        {0x10600000, 6 * kMiB, 2, "stack:2"},
        {0x10C00000, 6 * kMiB, 2, "stack:3"},
        {0x11200000, 2 * kMiB, 3, "string:3:rsp"}},
       {{0x10000000, "stack:1", 6 * kMiB},
        {0x10600000, "stack:2", 6 * kMiB},
        {0x10C00000, "stack:3", 4 * kMiB}},
       true},
      {"exactly 16 MiB kept whole",
       big,
       {{0x10000000, 8 * kMiB, 0, "stack:1"},
        {0x10800000, 8 * kMiB, 2, "stack:2"},
        {0x10000000, 16 * kMiB, 3, "string:2:rsp"}},
       {{0x10000000, "stack:1", 8 * kMiB}, {0x10800000, "stack:2", 8 * kMiB}}},
  };
  Memory top;
  top.add(kTop - 0x100, 0x100);
  cases.push_back({"an end past the top saturates",
                   top,
                   {{kTop - 0x80, 0x1000, 0, "reg:rsp"}, {kTop - 2, kTop, 0, "reg:rbp"}},
                   {{kTop - 0x80, "reg:rsp", 0x80}}});
  for (const Case& c : cases) {
    const MemorySnippets served =
        build_memory_snippets(c.requests, std::nullopt, DumpMemory(c.memory.ranges), {}, {});
    EXPECT_EQ(shapes(served), c.expected) << c.name;
    EXPECT_EQ(served.truncated, c.truncated) << c.name;
  }
}

TEST(MemorySnippetsTest, ExceptionCodeAfterThePriorityZeroRequestsMadeBeforeIt) {
  Memory memory;
  memory.add(0, 0x4000);
  const std::vector<MemoryRequest> requests = {{0x3000, 16, 1, "reg:rip"},
                                               {0x2000, 16, 0, "code:1"}};
  const MemorySnippets served =
      build_memory_snippets(requests, 0x1200, DumpMemory(memory.ranges), {}, {});
  EXPECT_EQ(shapes(served), (std::vector<Shape>{{0x2000, "code:1", 16},
                                                {0x1000, "code:exception", 1024},
                                                {0x3000, "reg:rip", 16}}));
  EXPECT_EQ(exception_code_request(100), (MemoryRequest{0, 1024, 0, "code:exception"}));
  EXPECT_TRUE(build_memory_snippets(requests, 0x1200, std::nullopt, {}, {}).snippets.empty());
}

const RedactionPair kPairs[] = {make_redaction_pair("Alice", "<user>"),
                                make_redaction_pair("DESK-01", "<host>")};

// One range holding `content` between NUL bytes, one request over the content.
Bytes served_alone(const Bytes& content, std::span<const uint64_t> blocks = {}) {
  Memory memory;
  memory.add(0x7000, Bytes(16, 0) + content + Bytes(16, 0));
  const std::vector<MemoryRequest> requests = {{0x7010, content.size(), 0, "stack:1"}};
  const MemorySnippets served =
      build_memory_snippets(requests, std::nullopt, DumpMemory(memory.ranges), kPairs, blocks);
  return served.snippets.size() == 1 ? served.snippets[0].data : Bytes{};
}

TEST(MemorySnippetsTest, RedactionTable) {
  const std::string token15 = "eyJ" + std::string(15, 'a');
  const std::string token12 = "eyJ" + std::string(12, 'a');
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {"a user name in capitals", bytes_of("x ALICE y"), bytes_of("x ***** y")},
      {"a host name", bytes_of("on desk-01."), bytes_of("on *******.")},
      {"a user name in UTF-16", utf16("[alice]"), utf16("[*****]")},
      {"a user path segment", bytes_of("C:\\Users\\bob\\x"), bytes_of("C:\\Users\\***\\x")},
      {"a user path segment in UTF-16", utf16("C:\\Users\\bob\\x"), utf16("C:\\Users\\***\\x")},
      {"an empty segment", bytes_of("/users//x"), bytes_of("/users//x")},
      {"a segment ends at a control byte", bytes_of("/users/ab\ncd"), bytes_of("/users/**\ncd")},
      {"a segment of 70 characters", bytes_of("/users/" + std::string(70, 'q')),
       bytes_of("/users/" + std::string(64, '*') + std::string(6, 'q'))},
      {"a token of 18 characters", bytes_of(" " + token15 + " "),
       bytes_of(" " + std::string(18, '*') + " ")},
      {"a token of 15 characters", bytes_of(" " + token12 + " "), bytes_of(" " + token12 + " ")},
      {"a token in UTF-16, any case", utf16("EYJ" + std::string(15, 'b')),
       utf16(std::string(18, '*'))},
      {"a token ends at a byte above 0x7F", bytes_of(token15 + "\xC3\xA9" + "zzzz"),
       bytes_of(std::string(18, '*') + "\xC3\xA9" + "zzzz")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(served_alone(c.in), c.out) << c.name;
}

TEST(MemorySnippetsTest, CrashInfoBodiesAreZeroedTheirMagicKept) {
  Bytes block = bytes_of(kCrashInfoMagic) + Bytes(700, 0x5A);
  const Bytes content = bytes_of("ab") + block + bytes_of("cd");
  const uint64_t blocks[] = {0x7012};
  EXPECT_EQ(served_alone(content, blocks),
            bytes_of("ab") + bytes_of(kCrashInfoMagic) + Bytes(700, 0) + bytes_of("cd"));
  // A piece that holds only the block's end gets zeros up to the block's end.
  Memory memory;
  memory.add(0x7000, Bytes(0x1000, 0x5A));
  const std::vector<MemoryRequest> requests = {{0x7000 + 700, 100, 0, "reg:rsp"}};
  const uint64_t at[] = {0x7000};
  const MemorySnippets served =
      build_memory_snippets(requests, std::nullopt, DumpMemory(memory.ranges), {}, at);
  ASSERT_EQ(served.snippets.size(), 1u);
  EXPECT_EQ(served.snippets[0].data, Bytes(16, 0) + Bytes(84, 0x5A));
}

// Names, segments and tokens cut by a piece's ends are masked on both sides: the memory around a
// piece is searched as far as it runs without a gap.
TEST(MemorySnippetsTest, MatchesAcrossPieceEndsAreMaskedOnBothSides) {
  const RedactionPair jorg[] = {make_redaction_pair("J\xC3\x96RG", "<user>")};  // "JÖRG"
  struct Case {
    const char* name;
    std::vector<Bytes> ranges;  // joined without a gap
    std::vector<MemoryRequest> requests;
    std::vector<Bytes> expected;
    std::span<const RedactionPair> pairs = kPairs;
  };
  const uint64_t a = 0x9000;
  const Case cases[] = {
      {"a name cut between a code window and a stack",
       {bytes_of("call xyzALIce done")},
       {{a, 10, 0, "code:1"}, {a, 18, 2, "stack:1"}},
       {bytes_of("call xyz**"), bytes_of("*** done")}},
      {"a UTF-16 name cut inside a unit",
       {utf16("xalice")},
       {{a, 5, 0, "code:1"}, {a, 12, 2, "stack:1"}},
       {bytes_of("x") + Bytes{0, '*', 0, '*'}, Bytes{0} + utf16("***")}},
      {"a user segment across a range join",
       {bytes_of("C:\\Users\\bo"), bytes_of("b\\x")},
       {{a, 14, 0, "stack:1"}},
       {bytes_of("C:\\Users\\**"), bytes_of("*\\x")}},
      {"a token across a range join",
       {bytes_of(" eyJhbGciOi"), bytes_of("JIUzI1NiJ9 ")},
       {{a, 22, 0, "stack:1"}},
       {bytes_of(" ") + bytes_of(std::string(10, '*')), bytes_of(std::string(10, '*') + " ")}},
      {"a name in UTF-8 that EUC-KR cannot write",
       {bytes_of("by j\xC3\xB6rg and j&#246;rg")},
       {{a, 26, 0, "stack:1"}},
       {bytes_of("by ***** and *********")},
       jorg},
  };
  for (const Case& c : cases) {
    Memory memory;
    uint64_t at = a;
    for (const Bytes& range : c.ranges) {
      memory.add(at, range);
      at += range.size();
    }
    const MemorySnippets served =
        build_memory_snippets(c.requests, std::nullopt, DumpMemory(memory.ranges), c.pairs, {});
    std::vector<Bytes> data;
    for (const MemorySnippet& s : served.snippets)
      data.push_back(s.data);
    EXPECT_EQ(data, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qz::crash
