/*
 * Checks the query's answer both as exact text and as parsed JSON. The logs are filled through the
 * same append functions that number and trim real lines, so sequence numbers and dropped lines
 * come from the ring's own rules. Expected values cover the cursor arithmetic, the line cap, a
 * source path with bad bytes, and escaping compared with the JSON library's own output.
 */
#include "launch/log_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/shim_log_lines.h"

namespace qz::launch {
namespace {

using framework::AnswerJson;

AnswerJson answer_of(const ShimLog& log, uint64_t session, uint64_t cursor) {
  return AnswerJson::parse(log_since(log, session, cursor).text);
}

ShimLog log_of(uint64_t session, size_t lines) {
  ShimLog log;
  log.session = session;
  log.game_pid = 77;
  log.running = true;
  log.source = "/g/Settings/quor_shim.log";
  std::vector<std::string> texts;
  for (size_t i = 0; i < lines; ++i)
    texts.push_back("line " + std::to_string(i));
  append_shim_log_lines(log, texts);
  return log;
}

TEST(LogSince, AnswersTheKeysInOrder) {
  ShimLog log = log_of(2, 0);
  append_shim_log_lines(log, {"12:00:00.123 [9] INFO a.cpp hi"});
  // Compared as text because a parsed value would not show a wrong member order.
  EXPECT_EQ(log_since(log, 2, 0).text,
            R"({"session":2,"game_pid":77,"running":true,"source":"/g/Settings/quor_shim.log",)"
            R"("next":1,"gap":false,"lines":[{"seq":0,"time":"12:00:00.123","pid":9,)"
            R"("level":"INFO","loc":"a.cpp","msg":"hi"}]})");
  EXPECT_EQ(log_since(ShimLog{}, 0, 0).text,
            R"({"session":0,"game_pid":0,"running":false,"source":"","next":0,"gap":false,)"
            R"("lines":[]})");
}

TEST(LogSince, CursorSessionGapAndCap) {
  struct Case {
    const char* name;
    ShimLog log;
    uint64_t session, cursor;
    uint64_t first, count, next;
    bool gap;
  };
  // After the cursor come the first sequence number, the line count, `next` and `gap`. In "dropped
  // lines" 200,005 lines were appended, so 0 to 4 are gone: cursor 2 lies before 5, the answer
  // starts at 5 with a gap, and 20,000 lines later `next` is 20,005.
  const std::vector<Case> cases = {
      {"within the session", log_of(3, 10), 3, 4, 4, 6, 10, false},
      {"nothing new", log_of(3, 10), 3, 10, 0, 0, 10, false},
      {"cursor beyond the lines", log_of(3, 10), 3, 50, 0, 0, 50, false},
      {"another session's cursor", log_of(3, 10), 2, 7, 0, 10, 10, false},
      {"the cap", log_of(3, 30'000), 3, 0, 0, kLogSinceMaxLines, kLogSinceMaxLines, false},
      {"dropped lines", log_of(3, kShimLogMaxLines + 5), 3, 2, 5, kLogSinceMaxLines,
       5 + kLogSinceMaxLines, true},
      {"from the start after drops", log_of(3, kShimLogMaxLines + 5), 3, 0, 5, kLogSinceMaxLines,
       5 + kLogSinceMaxLines, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerJson answer = answer_of(c.log, c.session, c.cursor);
    EXPECT_EQ(answer["session"], c.log.session);
    EXPECT_EQ(answer["next"], c.next);
    EXPECT_EQ(answer["gap"], c.gap);
    ASSERT_EQ(answer["lines"].size(), c.count);
    // An empty array has no front or back to read; `first` is an unused 0 in those cases.
    if (c.count > 0) {
      EXPECT_EQ(answer["lines"].front()["seq"], c.first);
      EXPECT_EQ(answer["lines"].back()["seq"], c.first + c.count - 1);
    }
  }
}

TEST(LogSince, TheSourceIsShownAsText) {
  ShimLog log;
  // The byte 0xFF never occurs in UTF-8, so it comes back as U+FFFD, the three bytes EF BF BD.
  log.source = "/g/\xff/quor_shim.log";
  EXPECT_EQ(answer_of(log, 0, 0)["source"], "/g/\xEF\xBF\xBD/quor_shim.log");
}

// The written answer is the text nlohmann writes for the same value, whatever the lines hold.
TEST(LogSince, WritesTheTextOfTheSameValue) {
  ShimLog log;
  log.session = 4;
  log.game_pid = 4294967295u;
  log.source = "C:\\g\\\"Settings\"\\quor_shim.log";
  // The lines mix quotes, backslashes, control bytes, DEL, characters of two to four bytes, and a
  // literal backslash-u that must not turn into an escape. The first and third parse into fields;
  // the other two are kept whole as messages.
  append_shim_log_lines(log, {"12:00:00.123 [+7] INFO \"loc\" say \"hi\"\\ back\tslash",
                              "control \x01\x1f\x7f\b\f\v bytes",
                              "12:00:00.123 [1] WARN caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAE",
                              "\\u0041 stays text"});
  AnswerJson lines = AnswerJson::array();
  for (size_t i = 0; i < log.lines.size(); ++i) {
    const LogLine line = log.lines[i];
    lines.push_back({{"seq", line.seq},
                     {"time", line.time},
                     {"pid", line.pid},
                     {"level", line.level},
                     {"loc", line.loc},
                     {"msg", line.msg}});
  }
  const AnswerJson value = {{"session", 4},
                            {"game_pid", 4294967295u},
                            {"running", false},
                            {"source", log.source},
                            {"next", 4},
                            {"gap", false},
                            {"lines", std::move(lines)}};
  // `dump()` without an indent writes no spaces, so the texts match only when member order and
  // every escape agree byte for byte.
  EXPECT_EQ(log_since(log, 4, 0).text, value.dump());
}

}  // namespace
}  // namespace qz::launch
