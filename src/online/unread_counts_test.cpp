#include "online/unread_counts.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "framework/test_app.h"

namespace qz::online {
namespace {

std::vector<std::string> unread_texts(const framework::TestApp& app) {
  std::vector<std::string> out;
  for (const auto& sent : app.events())
    if (sent.event == "chat_unread" && !sent.window)
      out.push_back(sent.text);
  return out;
}

TEST(UnreadCounts, AnIncrementWrapsAndTheEventKeepsLobbyGuildPmOrder) {
  auto app = framework::TestApp::create();
  UnreadCounts counts;
  emit_chat_unread(*app, counts);
  counts.guild = std::numeric_limits<uint32_t>::max();
  count_one(counts.guild);
  count_one(counts.pm);
  counts.lobby = 4294967294u;
  count_one(counts.lobby);
  emit_chat_unread(*app, counts);
  counts.store(SummaryCounts{.guild = 1, .lobby = 2, .pm = 3});
  emit_chat_unread(*app, counts);
  counts.clear();
  emit_chat_unread(*app, counts);
  EXPECT_EQ(unread_texts(*app), (std::vector<std::string>{
                                    R"({"lobby":0,"guild":0,"pm":0})",
                                    R"({"lobby":4294967295,"guild":0,"pm":1})",
                                    R"({"lobby":2,"guild":1,"pm":3})",
                                    R"({"lobby":0,"guild":0,"pm":0})",
                                }));
}

}  // namespace
}  // namespace qz::online
