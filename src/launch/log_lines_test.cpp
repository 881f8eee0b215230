#include "launch/log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::launch {
namespace {

// The line numbered `n`, with texts of sizes that differ from line to line.
struct Owned {
  uint64_t seq;
  std::string time, level, loc, msg;
  uint32_t pid;
};

Owned line_numbered(uint64_t n) {
  return {.seq = n,
          .time = n % 3 == 0 ? "" : "12:00:00.123",
          .level = std::string(n % 5, 'L'),
          .loc = "f" + std::to_string(n),
          .msg = std::string(n % 11, 'm') + std::to_string(n),
          .pid = static_cast<uint32_t>(n * 7)};
}

void push(LogLines& lines, uint64_t n) {
  const Owned o = line_numbered(n);
  lines.push_back(LogLine{
      .seq = o.seq, .time = o.time, .pid = o.pid, .level = o.level, .loc = o.loc, .msg = o.msg});
}

// Every kept line reads back as written: lines `from` to `to` (exclusive), oldest first.
void expect_lines(const LogLines& lines, uint64_t from, uint64_t to) {
  ASSERT_EQ(lines.size(), to - from);
  size_t bytes = 0;
  for (uint64_t n = from; n < to; ++n) {
    const Owned want = line_numbered(n);
    const LogLine got = lines[n - from];
    ASSERT_EQ(got.seq, want.seq);
    ASSERT_EQ(got.time, want.time) << n;
    ASSERT_EQ(got.pid, want.pid) << n;
    ASSERT_EQ(got.level, want.level) << n;
    ASSERT_EQ(got.loc, want.loc) << n;
    ASSERT_EQ(got.msg, want.msg) << n;
    bytes += want.time.size() + want.level.size() + want.loc.size() + want.msg.size();
  }
  EXPECT_EQ(lines.text_bytes(), bytes);
}

TEST(LogLines, KeepsEveryLineIntactAsOldOnesAreDropped) {
  struct Case {
    const char* name;
    uint64_t pushed, popped;
  };
  // Dropping more than half moves the kept bytes to the buffer's start; dropping all empties it.
  const std::vector<Case> cases = {
      {"nothing dropped", 100, 0},
      {"a few dropped", 100, 3},
      {"most dropped", 1000, 990},
      {"all dropped", 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines lines;
    for (uint64_t n = 0; n < c.pushed; ++n)
      push(lines, n);
    for (uint64_t n = 0; n < c.popped; ++n)
      lines.pop_front();
    expect_lines(lines, c.popped, c.pushed);
    // More lines after the drops, read back beside the older ones, also from a copy.
    for (uint64_t n = c.pushed; n < c.pushed + 20; ++n)
      push(lines, n);
    expect_lines(lines, c.popped, c.pushed + 20);
    const LogLines copy = lines;
    expect_lines(copy, c.popped, c.pushed + 20);
  }
}

TEST(LogLines, InterleavedPushAndDropKeepTheWindow) {
  LogLines lines;
  for (uint64_t n = 0; n < 5000; ++n) {
    push(lines, n);
    if (lines.size() > 300)
      lines.pop_front();
  }
  expect_lines(lines, 4700, 5000);
  lines.clear();
  expect_lines(lines, 0, 0);
  push(lines, 9);
  expect_lines(lines, 9, 10);
}

}  // namespace
}  // namespace qz::launch
