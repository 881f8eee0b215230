/*
 * Checks the numbering and the end mark of channels against a sink that records its calls. Each
 * test closes its channel by leaving an inner scope and then reads the record.
 */
#include "framework/channel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace qz::framework {
namespace {

class Recorder : public ChannelSink {
 public:
  void message(uint64_t index, std::string json_text) override {
    std::lock_guard lock(mu);
    messages.emplace_back(index, std::move(json_text));
  }
  void end(uint64_t next_index) override {
    std::lock_guard lock(mu);
    ends.push_back(next_index);
  }
  std::mutex mu;
  std::vector<std::pair<uint64_t, std::string>> messages;
  std::vector<uint64_t> ends;
};

TEST(Channel, NumbersMessagesFromZeroAndEndsOnceWhenTheLastCopyGoes) {
  auto sink = std::make_shared<Recorder>();
  {
    Channel channel(5, sink);
    Channel copy = channel;
    channel.send({{"n", 1}});
    copy.send("two");
    { Channel dropped = std::move(channel); }
    // `copy` still holds the channel here, so neither the move nor the end of `dropped` may send
    // the end mark.
    EXPECT_TRUE(sink->ends.empty());
  }
  ASSERT_EQ(sink->messages.size(), 2u);
  EXPECT_EQ(sink->messages[0], (std::pair<uint64_t, std::string>{0, R"({"n":1})"}));
  EXPECT_EQ(sink->messages[1], (std::pair<uint64_t, std::string>{1, R"("two")"}));
  // Two messages took the indexes 0 and 1, so the end mark carries 2.
  EXPECT_EQ(sink->ends, std::vector<uint64_t>{2});
}

TEST(Channel, SendsAWrittenTextAsItIs) {
  auto sink = std::make_shared<Recorder>();
  {
    Channel channel(2, sink);
    channel.send_text(R"({"event":"status","data":"Ready"})");
  }
  ASSERT_EQ(sink->messages.size(), 1u);
  EXPECT_EQ(sink->messages[0].second, R"({"event":"status","data":"Ready"})");
  EXPECT_EQ(sink->ends, std::vector<uint64_t>{1});
}

TEST(Channel, ThreadsSendingTogetherGetEachIndexOnceAndInQueueOrder) {
  auto sink = std::make_shared<Recorder>();
  {
    Channel channel(1, sink);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      // Each thread captures its own copy of the channel, so this also shares one counter between
      // copies: 4 x 1000 sends must give the indexes 0 to 3999.
      senders.emplace_back([channel, t] {
        for (int i = 0; i < 1000; ++i)
          channel.send(t);
      });
    }
    for (auto& sender : senders)
      sender.join();
  }
  // The threads have been joined, so the record can be read without its lock.
  ASSERT_EQ(sink->messages.size(), 4000u);
  for (uint64_t i = 0; i < 4000; ++i)
    EXPECT_EQ(sink->messages[i].first, i);
  EXPECT_EQ(sink->ends, std::vector<uint64_t>{4000});
}

}  // namespace
}  // namespace qz::framework
