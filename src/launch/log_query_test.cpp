#include "launch/log_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/shim_log_lines.h"

namespace qz::launch {
namespace {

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
  EXPECT_EQ(log_since(log, 2, 0).dump(),
            R"({"session":2,"game_pid":77,"running":true,"source":"/g/Settings/quor_shim.log",)"
            R"("next":1,"gap":false,"lines":[{"seq":0,"time":"12:00:00.123","pid":9,)"
            R"("level":"INFO","loc":"a.cpp","msg":"hi"}]})");
  EXPECT_EQ(log_since(ShimLog{}, 0, 0).dump(),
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
    framework::AnswerJson answer = log_since(c.log, c.session, c.cursor);
    EXPECT_EQ(answer["session"], c.log.session);
    EXPECT_EQ(answer["next"], c.next);
    EXPECT_EQ(answer["gap"], c.gap);
    ASSERT_EQ(answer["lines"].size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(answer["lines"].front()["seq"], c.first);
      EXPECT_EQ(answer["lines"].back()["seq"], c.first + c.count - 1);
    }
  }
}

TEST(LogSince, TheSourceIsShownAsText) {
  ShimLog log;
  log.source = "/g/\xff/quor_shim.log";
  EXPECT_EQ(log_since(log, 0, 0)["source"], "/g/\xEF\xBF\xBD/quor_shim.log");
}

}  // namespace
}  // namespace qz::launch
