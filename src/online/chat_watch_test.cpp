// The chat watcher and its commands against the stand-in of the service
// (tests/peers/online/service.mjs: real tRPC for the unread summary, npm's ws for the chat
// socket), signed in by a Steam session in a real store that holds a chat token.
#include "online/chat_watch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core_test_fixture.h"
#include "auth/account_settings.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/steam_state.h"
#include "online/chat_watch_state.h"
#include "online/online_commands.h"
#include "online/online_fixture.h"
#include "online/test_online_service.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace qz::online {
namespace {

using app::testing::resolved;
using nlohmann::json;
using namespace std::chrono_literals;

using testing::kChatResource;
const std::string kWatchChatToken = "chat-token-1";
const std::string kPublicSummary = "/trpc/chat.unread";
const std::string kPtrSummary = "/ptr-trpc/chat.unread";
constexpr std::chrono::milliseconds kUnit = 20ms;

TEST(ChatWatchDelay, DoublesUpToTheCap) {
  std::vector<std::chrono::milliseconds> delays;
  std::chrono::milliseconds d = 1000ms;
  for (int i = 0; i < 6; ++i) {
    d = next_retry_delay(d, 15000ms);
    delays.push_back(d);
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 8000ms, 15000ms,
                                                            15000ms, 15000ms}));
  EXPECT_EQ(next_retry_delay(14999ms, 15000ms), 15000ms);
  EXPECT_EQ(next_retry_delay(7000ms, 15000ms), 14000ms);
}

class ChatWatchTest : public testing::OnlineFixture {
 protected:
  ChatWatchTest()
      : OnlineFixture([](framework::AppHandle& on) { on.states().manage(ChatWatchState{}); }) {
    service().configure(
        {{"tokens", {kWatchChatToken}}, {"data", {{"chat.unread", summary(3, 1, 2)}}}});
    ChatWatchSettings chat{.retry_unit = kUnit, .retry_cap = 15 * kUnit, .socket = {}};
    chat.socket.heartbeat_period = std::chrono::hours(1);
    chat.socket.socket = ws::ClientOptions{.extra_ca_file = ca().ca_cert};
    chat.socket.runtime = &runtime;
    register_online_commands(table, {.web_api_base = service().base(),
                                     .feature_flag_key = Scrambled::of("unused"),
                                     .chat = std::move(chat)});
  }
  ~ChatWatchTest() override { call("chat_watch_stop"); }

  static json summary(int total, int guild, int pms) {
    return {{"total", total}, {"guild", guild}, {"pms", pms}};
  }
  void sign_in() { OnlineFixture::sign_in({{kChatResource, kWatchChatToken}}); }
  void start(const std::string& realm) {
    ASSERT_EQ(call("chat_watch_start", json{{"realm", realm}}), resolved(nullptr));
  }
  ChatWatchState& watch() { return managed<ChatWatchState>(); }

  // The paths of the service's requests so far.
  std::vector<std::string> request_paths() const {
    std::vector<std::string> out;
    for (const json& r : service().requests())
      out.push_back(r["path"]);
    return out;
  }
  std::vector<std::string> unread_events() const {
    std::vector<std::string> out;
    for (const auto& sent : app->events())
      if (sent.event == "chat_unread")
        out.push_back(sent.text);
    return out;
  }
  // The peer's receiving time of message `index` of a connection's log, in ns.
  static int64_t at(const json& log, size_t index) {
    return std::stoll(log["messages"][index]["at"].get<std::string>());
  }
};

TEST_F(ChatWatchTest, ReadsTheSummaryThenConnectsAndAfterACleanEndDoesItAllAgain) {
  sign_in();
  start("public");
  json first = service().ws_wait({{"id", 0}, {"messages", 1}});
  EXPECT_EQ(first["path"], "/rest/chat/client");
  EXPECT_EQ(first["query"], "token=" + kWatchChatToken);
  const std::vector<json> requests = service().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kPublicSummary);
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer " + kWatchChatToken);
  ASSERT_TRUE(test::eventually([&] { return !unread_events().empty(); }));
  EXPECT_EQ(unread_events()[0], R"({"lobby":3,"guild":1,"pm":2})");

  service().ws_mark("closing");
  service().ws_send({{"id", 0}, {"close", 1000}});
  json second = service().ws_wait({{"id", 1}, {"messages", 1}});
  json closed = service().ws_wait({{"id", 0}, {"closed", true}});
  EXPECT_EQ(request_paths(), (std::vector<std::string>{kPublicSummary, kPublicSummary}));
  EXPECT_GE(at(second, 0) - at(closed, 1), std::chrono::nanoseconds(kUnit).count())
      << "one unit's wait after a clean end";
  EXPECT_EQ(unread_events().size(), 2u);
}

TEST_F(ChatWatchTest, BrokenConnectionsDoubleTheWaitUpToTheCap) {
  sign_in();
  start("public");
  const std::vector<int> units = {2, 4, 8, 15, 15};
  std::vector<json> logs = {service().ws_wait({{"id", 0}, {"messages", 1}})};
  for (size_t k = 0; k < units.size(); ++k) {
    const int id = static_cast<int>(k);
    service().ws_mark("failing");
    service().ws_send({{"id", id}, {"terminate", true}});
    json next = service().ws_wait({{"id", id + 1}, {"messages", 1}});
    json ended = service().ws_wait({{"id", id}, {"closed", true}});
    EXPECT_GE(at(next, 0) - at(ended, 1), std::chrono::nanoseconds(units[k] * kUnit).count())
        << "the wait after failure " << k + 1;
  }
  EXPECT_EQ(service().ws_log().size(), units.size() + 1);
}

TEST_F(ChatWatchTest, WithoutASessionNothingIsAsked) {
  start("public");
  std::this_thread::sleep_for(10 * kUnit);  // several passes' worth: none may ask anything
  call("chat_watch_stop");
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(service().ws_log().empty());
  EXPECT_EQ(unread_events(), std::vector<std::string>{R"({"lobby":0,"guild":0,"pm":0})"});
}

TEST_F(ChatWatchTest, ASecondStartReplacesTheWatcherAndKeepsTheCountsUntilItsSummary) {
  sign_in();
  start("public");
  service().ws_wait({{"id", 0}, {"messages", 1}});
  ASSERT_TRUE(test::eventually([&] { return unread_events().size() == 1; }));
  service().gate(kPtrSummary);
  start("ptr");
  json old = service().ws_wait({{"id", 0}, {"closed", true}});
  EXPECT_EQ(old["closed"]["code"], 1006) << "dropped without a close frame";
  service().gated(kPtrSummary, 1);
  EXPECT_EQ(watch().counts->guild.load(), 1u);
  EXPECT_EQ(watch().counts->pm.load(), 2u);
  EXPECT_EQ(unread_events().size(), 1u);
  service().configure({{"data", {{"chat.unread", summary(9, 4, 5)}}}});
  service().open(kPtrSummary);
  json fresh = service().ws_wait({{"id", 1}, {"messages", 1}});
  EXPECT_EQ(fresh["path"], "/ptr-rest/chat/client");
  ASSERT_TRUE(test::eventually([&] { return unread_events().size() == 2; }));
  EXPECT_EQ(unread_events()[1], R"({"lobby":9,"guild":4,"pm":5})");
  EXPECT_EQ(service().ws_log().size(), 2u);
}

TEST_F(ChatWatchTest, StopWithNothingRunningStillZeroesAndTellsThePages) {
  watch().counts->lobby = 5;
  EXPECT_EQ(call("chat_watch_stop"), resolved(nullptr));
  EXPECT_EQ(unread_events(), std::vector<std::string>{R"({"lobby":0,"guild":0,"pm":0})"});
  EXPECT_EQ(watch().counts->lobby.load(), 0u);
}

TEST_F(ChatWatchTest, RefreshesWhileNoConnectionIsOpenMakeOneReadAfterTheNextOpening) {
  sign_in();
  EXPECT_EQ(call("chat_refresh_unread"), resolved(nullptr));
  start("public");
  service().ws_wait({{"id", 0}, {"messages", 1}});
  ASSERT_TRUE(test::eventually([&] { return request_paths().size() == 2; }))
      << "the pass's read and the pending refresh";
  // The next pass's summary read waits at the gate: once it is there, the closed connection's run
  // has surely ended and the next connection has not opened yet.
  service().gate(kPublicSummary);
  service().ws_send({{"id", 0}, {"close", 1000}});
  service().gated(kPublicSummary, 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call("chat_refresh_unread"), resolved(nullptr));
  service().open(kPublicSummary);
  service().ws_wait({{"id", 1}, {"messages", 1}});
  ASSERT_TRUE(test::eventually([&] { return request_paths().size() == 4; }));
  // A counted frame after the refresh: once its event is there, any further read would be too.
  const size_t before = unread_events().size();
  service().ws_send({{"id", 1}, {"text", R"({"t":"msg","room":"lobby","name":"x","body":"y"})"}});
  ASSERT_TRUE(test::eventually([&] { return unread_events().size() > before; }));
  EXPECT_EQ(request_paths().size(), 4u);
}

TEST_F(ChatWatchTest, NoCountArrivesAfterTheStopsZerosWhileFramesFlood) {
  sign_in();
  const std::string frame = R"({"t":"msg","room":"lobby","name":"x","body":"y"})";
  std::string hex = fmt::format("81{:02x}", frame.size());
  for (unsigned char c : frame)
    hex += fmt::format("{:02x}", c);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    start("public");
    service().ws_wait({{"id", round}, {"messages", 1}});
    service().ws_send({{"id", round}, {"raw", ""}, {"repeat", hex}, {"times", 100000}});
    ASSERT_TRUE(test::eventually([&] { return watch().counts->lobby.load() > 0; }));
    call("chat_watch_stop");
    const size_t stopped = unread_events().size();
    EXPECT_EQ(unread_events().back(), R"({"lobby":0,"guild":0,"pm":0})");
    service().ws_wait({{"id", round}, {"closed", true}});
    EXPECT_EQ(unread_events().size(), stopped);
    EXPECT_EQ(watch().counts->lobby.load(), 0u);
  }
}

}  // namespace
}  // namespace qz::online
