// The chat window in the WebKitGTK application, on a private X server: opened by the online
// subsystem's command body on the stand-in of the service's chat page served over loopback HTTP,
// with a token from a stored session. Its title and size as X sees them, the options in its
// fragment, a room selection reaching the page's message listener, no bridge to the backend, and
// one `chat_window_closed` when it is closed from outside the commands.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/core_test_fixture.h"
#include "app/local_store.h"
#include "app/sealed_partition.h"
#include "auth/account_settings.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/steam_state.h"
#include "base/http_client.h"
#include "framework/gtk/testing/control_hook.h"
#include "framework/gtk/testing/gui_test_support.h"
#include "framework/gtk/testing/loopback_http.h"
#include "online/chat_window.h"
#include "testing/child.h"
#include "testing/command.h"

namespace qz::online {
namespace {

using framework::gtk::testing::eval;
using framework::gtk::testing::LoopbackHttpServer;
using framework::gtk::testing::wait_until;
using framework::gtk::testing::WebviewTest;
using nlohmann::json;

const std::string kChatResource = "https://chat.quorzunt.invalid/api/client";
const std::string kToken = "gui-chat-token";

std::string report_value(const std::string& report, const std::string& name) {
  const size_t at = report.find(name + ": ");
  if (at == std::string::npos)
    return {};
  const size_t begin = at + name.size() + 2;
  return report.substr(begin, report.find('\n', begin) - begin);
}

class ChatWindowGuiTest : public WebviewTest {
 protected:
  ChatWindowGuiTest() {
    auth_.http = std::make_shared<const http::Client>(http::Client::create({}).value());
    auth_.oidc = std::make_shared<const auth::OidcSettings>(
        auth::OidcSettings{.discovery_url = {},
                           .client_id = {},
                           .scope = {},
                           .post_logout_redirect_uri = {},
                           .game_resource = {},
                           .chat_resource = Scrambled::of(kChatResource),
                           .web_api_resource = {}});
    const std::string session = auth::write_session(
        auth::Session{auth::Session::Steam{std::nullopt, {{kChatResource, {kToken, 4102444800}}}}});
    EXPECT_TRUE(app::store_put_sealed(store_.auth, kv::bytes_of(app::kAuthSessionKey),
                                      kv::bytes_of(session)));
  }

  TempDir store_dir_;
  app::LocalStore store_ = app::testing::open_store(store_dir_.path());
  auth::AuthState auth_;
  auth::SteamState steam_;
  LoopbackHttpServer server_{std::filesystem::path(QZ_CHAT_PAGE_DIR)};
};

TEST_F(ChatWindowGuiTest, TheChatPageGetsItsOptionsAndRoomsButNoBridge) {
  QZ_START_OR_SKIP();
  std::shared_ptr<framework::AppHandle> handle = app_->handle();
  std::atomic<int> closed{0};
  handle->listen(std::string(kChatWindowClosed), [&](std::string_view, const json& payload) {
    EXPECT_TRUE(payload.is_null());
    ++closed;
  });
  const json options = {{"room", "lobby"}, {"theme", "dark"}, {"fontSize", 14}};
  drive([&] {
    wait_ready();
    const Scrambled page = Scrambled::of(server_.origin() + "/window.html");
    ASSERT_EQ(open_chat_window(handle, options, auth_, store_, steam_, page),
              Result<framework::AnswerJson>(nullptr));
    ASSERT_TRUE(wait_until(*app_, "chat", "return window.chatMessages !== undefined"));

    // Title and inner size, as X sees them.
    const std::string by_title =
        test::run_program({"xwininfo", "-name", "Quor ZUNT \u2014 Chat"}).out;
    EXPECT_EQ(report_value(by_title, "Width"), "420") << by_title;
    EXPECT_EQ(report_value(by_title, "Height"), "640") << by_title;

    // The fragment is the options text, keys sorted, the token added.
    EXPECT_EQ(*eval(*app_, "chat", "return decodeURIComponent(location.hash.slice(1))"),
              R"({"fontSize":14,"room":"lobby","theme":"dark","token":"gui-chat-token"})");
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"/window.html"});

    // A room selection reaches the page's listener as the object sent.
    const std::string room = "a\"b\\c</script>\u2028";
    EXPECT_EQ(chat_window_select(handle, room), Result<framework::AnswerJson>(nullptr));
    ASSERT_TRUE(wait_until(*app_, "chat", "return window.chatMessages.length === 1"));
    EXPECT_EQ(*eval(*app_, "chat", "return window.chatMessages[0]"),
              json({{"room", room}, {"type", "select"}}));

    // A request to the bridge finds nobody to take it.
    EXPECT_EQ(*eval(*app_, "chat",
                    "return document.dispatchEvent(new CustomEvent('qz-bridge-req', {"
                    "  detail: JSON.stringify({id: 1, cmd: 'chat_window_select', args: {}}),"
                    "  cancelable: true}))"),
              true);
    EXPECT_EQ(*eval(*app_, "chat", "return typeof window.qz + ' ' + (window.qzReady === true)"),
              "undefined false");

    // Closed from outside the commands: one event.
    std::shared_ptr<framework::Window> window = handle->get_window("chat");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->close());
    EXPECT_TRUE(test::eventually([&] { return closed.load() == 1; }));
    EXPECT_TRUE(test::eventually([&] { return handle->get_window("chat") == nullptr; }));
    EXPECT_EQ(close_chat_window(handle), Result<framework::AnswerJson>(nullptr));
  });
  EXPECT_EQ(closed.load(), 1);
}

}  // namespace
}  // namespace qz::online
