// The chat frames: the frame reader's rules, and `handle_site_frame` on the framework's test
// application, which records the events and the notifications and answers the focus question as
// the test sets it.
#include "online/chat_frames.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "framework/test_app.h"
#include "online/site_frame.h"

namespace qz::online {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

std::string hello(const std::vector<std::string>& names) {
  return json{{"t", "hello"}, {"characters", names}}.dump();
}
std::string msg(const std::string& room, const std::string& name, const std::string& body) {
  return json{{"t", "msg"}, {"room", room}, {"name", name}, {"body", body}}.dump();
}

TEST(SiteFrameReader, ReadsBothVariantsAndRefusesEveryMalformedFrame) {
  struct Case {
    std::string text;
    std::optional<SiteFrame> frame;
  };
  const std::vector<Case> cases = {
      {R"({"t":"hello","characters":["Alpha","Bravo","Alpha"]})",
       SiteHello{{"Alpha", "Bravo", "Alpha"}}},
      {R"({"characters":[],"t":"hello","x":{"y":[1]}})", SiteHello{{}}},
      {R"({"room":"r","t":"msg","name":"n","body":"b","extra":1})", SiteMsg{"r", "n", "b"}},
      {R"({"t":"hello","characters":[],"room":1,"room":2})", SiteHello{{}}},
      {R"({"t":"msg","room":"r","name":"n"})", std::nullopt},
      {R"({"t":"msg","room":"r","name":"n","body":"b","body":"b"})", std::nullopt},
      {R"({"t":"msg","t":"msg","room":"r","name":"n","body":"b"})", std::nullopt},
      {R"({"room":"r","name":"n","body":"b"})", std::nullopt},
      {R"({"t":"msg","room":"r","name":"n","body":7})", std::nullopt},
      {R"({"t":"msg","room":null,"name":"n","body":"b"})", std::nullopt},
      {R"({"t":"hello","characters":["a",1]})", std::nullopt},
      {R"({"t":"hello","characters":"a"})", std::nullopt},
      {R"({"t":"hello"})", std::nullopt},
      {R"({"t":"bye","room":"r","name":"n","body":"b"})", std::nullopt},
      {R"({"t":"MSG","room":"r","name":"n","body":"b"})", std::nullopt},
      {R"({"t":1})", std::nullopt},
      {R"([{"t":"hello","characters":[]}])", std::nullopt},
      {"ping", std::nullopt},
      {"", std::nullopt},
      {R"({"t":"hello","characters":[]} x)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_site_frame(c.text), c.frame);
  }
}

TEST(SiteFrameReader, TakesHugeFramesAndRefusesDeepNestingWithoutHarm) {
  std::string deep = R"({"t":"msg","room":"r","name":"n","body":"b","x":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(read_site_frame(deep), std::nullopt);

  const std::string huge(1 << 20, 'a');
  std::vector<std::string> own_names;
  FrameEffect effect = apply_site_frame(own_names, hello({huge}));
  EXPECT_EQ(own_names, std::vector<std::string>{huge});
  effect = apply_site_frame(own_names, msg("lobby", "x", huge + "!"));
  ASSERT_TRUE(effect.toast);
  EXPECT_EQ(effect.toast->title, "x \u00b7 Lobby");

  const std::vector<std::string> many(100000, "Bravo");
  apply_site_frame(own_names, hello(many));
  EXPECT_EQ(own_names.size(), many.size());
  effect = apply_site_frame(own_names, msg("pm-a", "Bravo", "hi"));
  EXPECT_FALSE(effect.counted) << "an own name anywhere in the list";
}

TEST(SiteFrameRooms, GuildThenPrivateElseLobby) {
  EXPECT_EQ(room_kind("guild-Wolves"), RoomKind::kGuild);
  EXPECT_EQ(room_kind("guild-"), RoomKind::kGuild);
  EXPECT_EQ(room_kind("pm-x"), RoomKind::kPm);
  EXPECT_EQ(room_kind("pm-"), RoomKind::kPm);
  for (const char* lobby : {"lobby", "guild", "Guild-x", "pm", "trade", ""})
    EXPECT_EQ(room_kind(lobby), RoomKind::kLobby) << lobby;
}

TEST(SiteFrameMentions, LowerCasesBothSidesAndSkipsEmptyNames) {
  EXPECT_TRUE(mentions_own_name("hey ALPHA?", {"alpha"}));
  EXPECT_TRUE(mentions_own_name("alphabet", {"Alpha"}));
  EXPECT_TRUE(mentions_own_name("ΣΊΣΥΦΟΣ", {"σίσυφ"}));
  EXPECT_TRUE(mentions_own_name("x", {"", "X"}));
  EXPECT_FALSE(mentions_own_name("anything", {""}));
  EXPECT_FALSE(mentions_own_name("", {"a"}));
  EXPECT_FALSE(mentions_own_name("alp ha", {"alpha"}));
}

framework::WindowConfig window(const std::string& label) {
  framework::WindowConfig config;
  config.label = label;
  config.url = "index.html";
  return config;
}

class ChatFramesTest : public ::testing::Test {
 protected:
  // Handles `text` as the connection would, waiting until the handler is done.
  void handle(const std::string& text) {
    std::promise<void> done;
    runtime_.spawn_async([&]() -> asio::awaitable<void> {
      co_await handle_site_frame(*app_, counts_, own_names_, text);
      done.set_value();
    });
    done.get_future().wait();
  }
  std::vector<std::string> unread_events() const {
    std::vector<std::string> out;
    for (const auto& sent : app_->events())
      if (sent.event == "chat_unread")
        out.push_back(sent.text);
    return out;
  }

  Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<framework::TestApp> app_ =
      framework::TestApp::create({window("main"), window("chat")});
  std::shared_ptr<UnreadCounts> counts_ = std::make_shared<UnreadCounts>();
  std::vector<std::string> own_names_;
};

TEST_F(ChatFramesTest, CountsOthersMessagesAndNotifiesForPrivateMessagesAndMentions) {
  struct Toast {
    std::string title, body, click_room;
  };
  struct Case {
    std::string what;
    std::vector<std::string> own;  // the hello before the frame
    std::string frame;
    std::string counter;         // "guild", "pm", "lobby", or "" for nothing counted
    std::optional<Toast> toast;  // while no window has the focus
  };
  const std::vector<Case> cases = {
      {"own message", {"Alpha", "Bravo"}, msg("lobby", "Bravo", "hi"), "", std::nullopt},
      {"guild mention",
       {"Alpha"},
       msg("guild-Wolves", "Charlie", "hey alpha"),
       "guild",
       Toast{"Charlie \u00b7 Wolves", "hey alpha", "guild-Wolves"}},
      {"private message",
       {"Alpha"},
       msg("pm-xyz", "Delta", "yo"),
       "pm",
       Toast{"Delta", "yo", "pm-Delta"}},
      {"lobby without mention",
       {"Alpha"},
       msg("lobby", "Echo", "hello all"),
       "lobby",
       std::nullopt},
      {"lobby mention",
       {"Alpha"},
       msg("lobby", "Echo", "ALPHA?"),
       "lobby",
       Toast{"Echo \u00b7 Lobby", "ALPHA?", "lobby"}},
      {"bare guild- room",
       {"Alpha"},
       msg("guild-", "Echo", "alpha"),
       "guild",
       Toast{"Echo \u00b7 ", "alpha", "guild-"}},
      {"room guild",
       {"Alpha"},
       msg("guild", "Echo", "alpha"),
       "lobby",
       Toast{"Echo", "alpha", "guild"}},
      {"other room",
       {"Alpha"},
       msg("trade", "Echo", "wts alpha gear"),
       "lobby",
       Toast{"Echo", "wts alpha gear", "trade"}},
      {"sender differs in case",
       {"Alpha"},
       msg("lobby", "ALPHA", "alpha here"),
       "lobby",
       Toast{"ALPHA \u00b7 Lobby", "alpha here", "lobby"}},
      {"empty own names", {"", ""}, msg("lobby", "Echo", "anything"), "lobby", std::nullopt},
      {"no hello yet: only private messages", {}, msg("lobby", "", "x"), "lobby", std::nullopt},
      {"no body", {"Alpha"}, R"({"t":"msg","room":"pm-a","name":"Delta"})", "", std::nullopt},
      {"another tag",
       {"Alpha"},
       R"({"t":"typing","room":"pm-a","name":"D","body":"b"})",
       "",
       std::nullopt},
      {"not JSON", {"Alpha"}, "pm-a Delta yo", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_ = framework::TestApp::create();
    counts_ = std::make_shared<UnreadCounts>();
    own_names_.clear();
    if (!c.own.empty())
      handle(hello(c.own));
    ASSERT_EQ(own_names_, c.own);
    handle(c.frame);
    const uint32_t expected_guild = c.counter == "guild";
    const uint32_t expected_pm = c.counter == "pm";
    const uint32_t expected_lobby = c.counter == "lobby";
    EXPECT_EQ(counts_->guild.load(), expected_guild);
    EXPECT_EQ(counts_->pm.load(), expected_pm);
    EXPECT_EQ(counts_->lobby.load(), expected_lobby);
    if (c.counter.empty()) {
      EXPECT_TRUE(unread_events().empty());
    } else {
      const std::string payload = "{\"lobby\":" + std::to_string(expected_lobby) +
                                  ",\"guild\":" + std::to_string(expected_guild) +
                                  ",\"pm\":" + std::to_string(expected_pm) + "}";
      EXPECT_EQ(unread_events(), std::vector<std::string>{payload});
    }
    std::vector<framework::Notification> shown = app_->notifications();
    ASSERT_EQ(shown.size(), c.toast ? 1u : 0u);
    if (!c.toast)
      continue;
    EXPECT_EQ(shown[0].title, c.toast->title);
    EXPECT_EQ(shown[0].body, c.toast->body);
    ASSERT_TRUE(app_->click_notification(0));
    app_->run_pending();
    const auto events = app_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "chat_notification_click");
    EXPECT_EQ(events.back().text, json(c.toast->click_room).dump());
  }
}

TEST_F(ChatFramesTest, WhileAWindowHasTheFocusAMentionIsCountedButNotShown) {
  handle(hello({"Alpha"}));
  app_->set_focused(true);
  handle(msg("guild-Wolves", "Charlie", "hey alpha"));
  EXPECT_EQ(counts_->guild.load(), 1u);
  EXPECT_EQ(unread_events(), std::vector<std::string>{R"({"lobby":0,"guild":1,"pm":0})"});
  EXPECT_TRUE(app_->notifications().empty());
  app_->set_focused(false);
  handle(msg("pm-a", "Delta", "yo"));
  EXPECT_EQ(app_->notifications().size(), 1u);
}

TEST_F(ChatFramesTest, AClickBringsTheChatWindowForwardElseMainElseOnlyTellsThePages) {
  handle(msg("pm-a", "Delta", "yo"));
  ASSERT_EQ(app_->notifications().size(), 1u);
  const std::string click = R"("pm-Delta")";
  auto clicks = [&] {
    std::vector<std::string> out;
    for (const auto& sent : app_->events())
      if (sent.event == "chat_notification_click")
        out.push_back(sent.text);
    return out;
  };

  // Neither window exists: only the event.
  ASSERT_TRUE(app_->click_notification(0));
  app_->run_pending();
  EXPECT_EQ(clicks(), std::vector<std::string>{click});

  ASSERT_TRUE(app_->create_window(*app_->window_config("main")));
  app_->run_pending();
  ASSERT_TRUE(app_->click_notification(0));
  app_->run_pending();
  EXPECT_EQ(app_->test_window("main")->unminimize_count(), 1);
  EXPECT_EQ(app_->test_window("main")->focus_count(), 1);

  ASSERT_TRUE(app_->create_window(*app_->window_config("chat")));
  app_->run_pending();
  ASSERT_TRUE(app_->click_notification(0));
  app_->run_pending();
  EXPECT_EQ(app_->test_window("chat")->unminimize_count(), 1);
  EXPECT_EQ(app_->test_window("chat")->focus_count(), 1);
  EXPECT_EQ(app_->test_window("main")->focus_count(), 1) << "main is left alone";
  EXPECT_EQ(clicks(), std::vector<std::string>(3, click));
  EXPECT_FALSE(app_->click_notification(1));
}

}  // namespace
}  // namespace qz::online
