// The chat window's three commands on the in-process test app: the window's settings and
// address, the options text in its fragment, focusing, selecting and closing, and the event of
// its end. Tokens come from a stored session, as the accounts subsystem gives them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/test_app.h"
#include "online/chat_window.h"
#include "online/online_fixture.h"

namespace qz::online {
namespace {

using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;

const std::string kPage = "https://chat.test.invalid/Chat/window/";
const std::string kWindowChatToken = "chat/token+1";

// The component encoding read back: "%XX" is one byte, everything else itself.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

class ChatWindowTest : public testing::OnlineFixture {
 protected:
  ChatWindowTest() {
    OnlineSettings with_page = settings();
    with_page.chat_page_url = Scrambled::of(kPage);
    register_online_commands(table, std::move(with_page));
  }

  Answer open(json options) { return call("open_chat_window", json{{"options", options}}); }
  std::shared_ptr<framework::TestWindow> window() { return app->test_window("chat"); }
  // The options text the open window's address carries.
  std::string options_text() {
    const std::string url = window()->config().url;
    EXPECT_TRUE(url.starts_with(kPage + "#")) << url;
    const std::string fragment = url.substr(kPage.size() + 1);
    // Only unreserved characters and %XX travel.
    EXPECT_EQ(fragment.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
              std::string::npos);
    return percent_decoded(fragment);
  }
  void close_from_outside() {
    ASSERT_TRUE(window()->close());
    app->run_pending();
  }
  size_t closed_events() const { return payloads(kChatWindowClosed).size(); }
};

TEST_F(ChatWindowTest, OpensTheChatPageWithTheSortedOptionsAndTheLaunchersToken) {
  sign_in({{testing::kChatResource, kWindowChatToken}});
  // The options as the launcher page sends them, in its own order, with a token of its own.
  const std::string page_options =
      R"({"theme":"dark","transparent":false,"background":"#dcf0ff","fontSize":14,"padding":0.5,)"
      R"("layout":"auto","breakpoint":560,"channels":true,"header":true,"composer":true,)"
      R"("room":"lobby","realm":"public","char":"","lang":"en","origin":"*","token":"page's"})";
  auto made = app->call_text("open_chat_window", R"({"options":)" + page_options + "}");
  framework::InvokeRouter router([](std::string_view, std::string_view,
                                    const framework::PageOrigin&) -> Result<void> { return {}; },
                                 handler());
  router.route(std::move(made.invoke), framework::CallContext{{true, "qz://localhost/"}, "1"});
  EXPECT_EQ(app::testing::wait_answer(*made.record), resolved(nullptr));

  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(options_text(),
            R"({"background":"#dcf0ff","breakpoint":560,"channels":true,"char":"",)"
            R"("composer":true,"fontSize":14,"header":true,"lang":"en","layout":"auto",)"
            R"("origin":"*","padding":0.5,"realm":"public","room":"lobby","theme":"dark",)"
            R"("token":"chat/token+1","transparent":false})");
  const framework::WindowConfig config = window()->config();
  const framework::WindowConfig defaults;
  EXPECT_EQ(config.label, "chat");
  EXPECT_EQ(config.title, "Quor ZUNT \u2014 Chat");
  EXPECT_EQ(config.width, 420);
  EXPECT_EQ(config.height, 640);
  EXPECT_EQ(config.min_width, 320);
  EXPECT_EQ(config.min_height, 360);
  EXPECT_EQ(config.resizable, defaults.resizable);
  EXPECT_EQ(config.maximizable, defaults.maximizable);
  EXPECT_EQ(config.always_on_top, defaults.always_on_top);
  EXPECT_EQ(config.visible, defaults.visible);
  EXPECT_EQ(config.focus, defaults.focus);
  EXPECT_EQ(closed_events(), 0u);
}

TEST_F(ChatWindowTest, OptionsThatAreNoObjectGiveOnlyTheTokenAndNestedKeysAreSortedToo) {
  sign_in({{testing::kChatResource, kWindowChatToken}});
  struct Case {
    json options;
    std::string text;
  };
  const std::vector<Case> cases = {
      {nullptr, R"({"token":"chat/token+1"})"},
      {json::array({1}), R"({"token":"chat/token+1"})"},
      {"x", R"({"token":"chat/token+1"})"},
      {json::object(), R"({"token":"chat/token+1"})"},
      {{{"b", {{"z", 1}, {"a", {{"\xc3\xa9", 1}, {"Z", 2}}}}}, {"a", json::array({"\u2028"})}},
       "{\"a\":[\"\u2028\"],\"b\":{\"a\":{\"Z\":2,\"\xc3\xa9\":1},\"z\":1},"
       "\"token\":\"chat/token+1\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    ASSERT_EQ(open(c.options), resolved(nullptr));
    EXPECT_EQ(options_text(), c.text);
    close_from_outside();
  }
  EXPECT_EQ(closed_events(), cases.size());
}

TEST_F(ChatWindowTest, OpeningWhileOpenOnlyFocusesAndAsksForNoToken) {
  // Nobody is signed in: a token request would fail.
  ASSERT_TRUE(app->create_window(chat_window_config(kPage + "#first")));
  EXPECT_EQ(open({{"room", "guild"}}), resolved(nullptr));
  EXPECT_EQ(window()->focus_count(), 1);
  EXPECT_EQ(window()->config().url, kPage + "#first");
  // Without a window the same call needs the token.
  close_from_outside();
  EXPECT_EQ(open({{"room", "guild"}}), rejected("SessionExpired"));
  EXPECT_EQ(window(), nullptr);
}

TEST_F(ChatWindowTest, ARefusedWindowAnswersTheFrameworksTextAndSendsNothing) {
  sign_in({{testing::kChatResource, kWindowChatToken}});
  app->fail_create_window("no display");
  EXPECT_EQ(open(json::object()), rejected("no display"));
  EXPECT_EQ(window(), nullptr);
  app->run_pending();
  EXPECT_TRUE(app->events().empty());
}

TEST_F(ChatWindowTest, TwoOpensAtOnceMakeOneWindow) {
  sign_in({{testing::kChatResource, kWindowChatToken}});
  auto one = begin("open_chat_window", json{{"options", {{"room", "a"}}}});
  auto two = begin("open_chat_window", json{{"options", {{"room", "b"}}}});
  EXPECT_EQ(app::testing::wait_answer(*one), resolved(nullptr));
  EXPECT_EQ(app::testing::wait_answer(*two), resolved(nullptr));
  ASSERT_NE(window(), nullptr);
  close_from_outside();
  EXPECT_EQ(closed_events(), 1u);
}

TEST_F(ChatWindowTest, DeepOrLargeOptionsOpenAWindowOrFailWithAClearText) {
  sign_in({{testing::kChatResource, kWindowChatToken}});
  json deep = "end";
  for (int i = 0; i < 64; ++i)
    deep = json{{"d", deep}};
  ASSERT_EQ(open(deep), resolved(nullptr));
  json expected = deep;
  expected["token"] = kWindowChatToken;
  EXPECT_EQ(json::parse(options_text()), expected);
  close_from_outside();

  const json large = {{"big", std::string(1 << 20, 'q')}, {"token", kWindowChatToken}};
  ASSERT_EQ(open(large), resolved(nullptr));
  EXPECT_EQ(options_text(), large.dump());
  close_from_outside();

  // An address past what the URL parser takes: its text, never the address or the token.
  const Answer refused = open({{"big", std::string(3 << 20, '"')}});
  ASSERT_FALSE(refused.ok);
  const std::string text = refused.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("bad chat URL: ")) << text;
  EXPECT_LT(text.size(), 200u);
  EXPECT_EQ(text.find("token"), std::string::npos);
  EXPECT_EQ(window(), nullptr);
}

TEST_F(ChatWindowTest, SelectAndCloseWithoutAWindowAnswerNull) {
  EXPECT_EQ(call("chat_window_select", json{{"room", "lobby"}}), resolved(nullptr));
  EXPECT_EQ(call("close_chat_window"), resolved(nullptr));
  app->run_pending();
  EXPECT_TRUE(app->events().empty());
}

TEST_F(ChatWindowTest, SelectBringsTheWindowForwardAndPostsTheRoomAsSent) {
  sign_in({{testing::kChatResource, kWindowChatToken}});
  ASSERT_EQ(open(json::object()), resolved(nullptr));
  const std::string room = "a\"b\\c</script>\u2028";
  EXPECT_EQ(call("chat_window_select", json{{"room", room}}), resolved(nullptr));
  EXPECT_EQ(window()->unminimize_count(), 1);
  EXPECT_EQ(window()->focus_count(), 1);
  const auto scripts = window()->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].body, "window.postMessage(arg, \"*\")");
  EXPECT_EQ(scripts[0].argument.dump(), json({{"room", room}, {"type", "select"}}).dump());
}

TEST_F(ChatWindowTest, ClosingByCommandOrFromOutsideSendsOneClosedEvent) {
  sign_in({{testing::kChatResource, kWindowChatToken}});
  ASSERT_EQ(open(json::object()), resolved(nullptr));
  EXPECT_EQ(call("close_chat_window"), resolved(nullptr));
  app->run_pending();
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(payloads(kChatWindowClosed), std::vector<json>{nullptr});

  ASSERT_EQ(open(json::object()), resolved(nullptr));
  close_from_outside();
  app->run_pending();
  EXPECT_EQ(payloads(kChatWindowClosed), (std::vector<json>{nullptr, nullptr}));
  // A select after the end finds no window.
  EXPECT_EQ(call("chat_window_select", json{{"room", "x"}}), resolved(nullptr));
}

TEST(ChatWindowSettingsTest, TheBuiltInChatPageIsTheSetting) {
  EXPECT_EQ(built_in_chat_page_url().reveal().str(), QZ_CHAT_PAGE_URL);
}

}  // namespace
}  // namespace qz::online
