/*
 * Covers the way from raw bytes to the ring: parsing single lines, splitting bytes that arrive in
 * pieces, and trimming by line count and by text size. The splitter tests collect lines through a
 * helper, and one test joins splitter and ring to show that a line arriving in two parts is parsed
 * once. The size tests derive their inputs from the bounds' constants, so they follow a change of
 * those values.
 */
#include "launch/shim_log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::launch {
namespace {

using Lines = std::vector<std::string>;

// The views are valid only during the callback, so each line is copied into a string.
Lines feed(ShimLogSplitter& splitter, std::string_view bytes) {
  Lines lines;
  splitter.feed(bytes, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

struct ParseCase {
  std::string line;
  std::string time;
  uint32_t pid;
  std::string level;
  std::string loc;
  std::string msg;
};

TEST(ShimLogLines, ParsesTheFieldsOrKeepsTheWholeLineAsMessage) {
  // 4294967295 is the largest 32-bit id and 4294967296 the first refused. "12:00:00.12" is 11
  // bytes, one short of a time stamp. A line ending after its level still parses, but one ending
  // after the id does not. A refused line reports id 0 even when its id was readable.
  const std::vector<ParseCase> cases = {
      {"12:00:00.123 [4242] INFO link.rs:10 connected", "12:00:00.123", 4242, "INFO", "link.rs:10",
       "connected"},
      {"12:00:00.123\t[4242]   WARN  a.cpp   two  words ", "12:00:00.123", 4242, "WARN", "a.cpp",
       "two  words "},
      {"12:00:00.123 [+7] DEBUG here msg", "12:00:00.123", 7, "DEBUG", "here", "msg"},
      {"12:00:00.123 [1] ERROR", "12:00:00.123", 1, "ERROR", "", ""},
      {"12:00:00.123 [4294967295] INFO x y", "12:00:00.123", 4294967295u, "INFO", "x", "y"},
      // Not the line format: kept whole as the message.
      {"two words", "", 0, "", "", "two words"},
      {"12:00:00.123 [+] INFO x y", "", 0, "", "", "12:00:00.123 [+] INFO x y"},
      {"12:00:00.123 [-1] INFO x y", "", 0, "", "", "12:00:00.123 [-1] INFO x y"},
      {"12:00:00.123 [] INFO x y", "", 0, "", "", "12:00:00.123 [] INFO x y"},
      {"12:00:00.123 [4294967296] INFO x", "", 0, "", "", "12:00:00.123 [4294967296] INFO x"},
      {"12:00:00.12 [1] INFO x", "", 0, "", "", "12:00:00.12 [1] INFO x"},
      {"12:00:00.123 [1]", "", 0, "", "", "12:00:00.123 [1]"},
      {"12:00:00.123 [1x] INFO x", "", 0, "", "", "12:00:00.123 [1x] INFO x"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    LogLine line = parse_shim_log_line(c.line);
    EXPECT_EQ(line.time, c.time);
    EXPECT_EQ(line.pid, c.pid);
    EXPECT_EQ(line.level, c.level);
    EXPECT_EQ(line.loc, c.loc);
    EXPECT_EQ(line.msg, c.msg);
  }
}

TEST(ShimLogLines, SplitsFinishedLinesAndKeepsTheUnfinishedOne) {
  struct Case {
    std::vector<std::string> feeds;
    Lines lines;
  };
  // Each case lists its feeds, then the lines expected from all of them together. A "\r" inside a
  // line stays; only one right before the newline goes. In the last case 0xFF is never valid and
  // 0xC3 lacks its second byte, so each becomes its own U+FFFD.
  const std::vector<Case> cases = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"", "\n", "\r\n", "\n\n"}, {}},
      {{"a\r\nb\rc\n"}, {"a", "b\rc"}},
      {{"first ha", "lf\nsecond"}, {"first half"}},
      {{"x\xff\xc3\n"}, {"x\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    ShimLogSplitter splitter;
    Lines got;
    for (const std::string& bytes : c.feeds) {
      Lines part = feed(splitter, bytes);
      got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST(ShimLogLines, ALineWrittenAcrossTwoPassesIsParsedOnceWhole) {
  ShimLogSplitter splitter;
  ShimLog log;
  // The first pass ends inside the location word: "a" here and "t.cpp" in the next pass must join
  // to "at.cpp".
  append_shim_log_lines(log, feed(splitter, "12:00:00.123 [42] INFO a"));
  EXPECT_TRUE(log.lines.empty());
  append_shim_log_lines(log, feed(splitter, "t.cpp done\r\n"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].loc, "at.cpp");
  EXPECT_EQ(log.lines[0].msg, "done");
}

TEST(ShimLogLines, ResetForgetsTheUnfinishedLine) {
  ShimLogSplitter splitter;
  EXPECT_TRUE(feed(splitter, "old part").empty());
  // Without the reset the next line would read "old partnew".
  splitter.reset();
  EXPECT_EQ(feed(splitter, "new\n"), Lines{"new"});
}

TEST(ShimLogLines, AnUnfinishedLineOverTheBoundBecomesALineOfItsOwn) {
  ShimLogSplitter splitter;
  // One block is 524,289 bytes, under the bound of 1,048,576, so the first feed gives nothing. Two
  // blocks are 2 bytes over it: the first line is cut at the bound, and the 2 left over start the
  // line that "tail" ends.
  const std::string block(kShimLogMaxLine / 2 + 1, 'x');
  EXPECT_TRUE(feed(splitter, block).empty());
  Lines lines = feed(splitter, block + "tail\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kShimLogMaxLine);
  EXPECT_EQ(lines[1], std::string(2, 'x') + "tail");
}

TEST(ShimLogLines, TheRingKeepsTheNewestLinesWithinBothBounds) {
  ShimLog log;
  // 200,005 lines are numbered 0 to 200,004; the five oldest go, so 5 is the first one kept.
  Lines batch(kShimLogMaxLines + 5, "m");
  batch.back() = "last";
  append_shim_log_lines(log, batch);
  EXPECT_EQ(log.lines.size(), kShimLogMaxLines);
  EXPECT_EQ(first_seq(log), 5u);
  EXPECT_EQ(log.lines.front().seq, 5u);
  EXPECT_EQ(log.lines.back().msg, "last");
  EXPECT_EQ(log.lines.back().seq, kShimLogMaxLines + 4);

  ShimLog big;
  // A line of 1 MiB without spaces is all message, so 64 of them fill the 64 MiB exactly. Text
  // equal to the bound is allowed, so of the 67 appended only 3 are dropped.
  const std::string long_line(kShimLogMaxLine, 'y');
  const size_t fit = kShimLogMaxText / kShimLogMaxLine;
  append_shim_log_lines(big, Lines(fit + 3, long_line));
  EXPECT_EQ(big.lines.size(), fit);
  EXPECT_EQ(first_seq(big), 3u);
  EXPECT_EQ(big.lines.text_bytes(), kShimLogMaxText);
}

}  // namespace
}  // namespace qz::launch
