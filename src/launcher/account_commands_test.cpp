// The accounts' commands through the dispatcher, called from a page of the test app, against a
// real OpenID provider (tests/peers/oidc).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/second_instance.h"
#include "auth/oidc_client.h"
#include "auth/session.h"
#include "auth/signin_callback.h"
#include "auth/test_oidc_provider.h"
#include "auth/test_store.h"
#include "launcher/commands.h"
#include "launcher/launcher_test_fixture.h"
#include "testing/child.h"

namespace qz::launcher {
namespace {

using namespace app::testing;
using auth::AuthState;
using auth::Session;
using nlohmann::json;
using test::TestCa;
using test::TestOidcProvider;

// The provider's answer to a refresh token whose grant has ended.
const std::string kDeadGrant =
    R"(token request rejected (400 Bad Request): {"error":"invalid_grant",)"
    R"("error_description":"grant request is invalid"})";

class AccountCommandsTest : public testing::LauncherFixture {
 protected:
  AccountCommandsTest() {
    register_commands(table);
    AuthState& auth = managed<AuthState>();
    auth.http = test::client_trusting(&ca);
    auth.oidc = provider.settings();
  }

  // A session as a sign-in left it, for a launcher that has not read it yet.
  void seed(const std::string& refresh_token) {
    put(app::kAuthSessionKey,
        auth::write_session(Session{Session::Oidc{refresh_token, auth::kGrantVersion}}));
  }
  void put(std::string_view key, const std::string& text) {
    ASSERT_TRUE(app::store_put_sealed(store.auth, kv::bytes_of(key), kv::bytes_of(text)));
  }
  // The stored session's refresh token; "" when none is stored.
  std::string stored_refresh_token() {
    auto stored = app::store_get_sealed(store.auth, kv::bytes_of(app::kAuthSessionKey));
    if (!stored || !stored->has_value())
      return "";
    auto session = auth::read_session(std::string((*stored)->begin(), (*stored)->end()));
    EXPECT_TRUE(session);
    const auto& oidc = std::get<Session::Oidc>(session->kind);
    EXPECT_EQ(oidc.grantVersion, auth::kGrantVersion);
    return oidc.refreshToken.value_or("");
  }
  // The launcher starts again on the same store: nothing kept in memory.
  void restart_launcher() {
    AuthState& auth = managed<AuthState>();
    auth.session.set({});
    auth.profile_cache.set(std::nullopt);
    auth.oidc_config.set(nullptr);
  }
  // What the provider answers a refresh grant with `refresh_token`: "ok", or the failure's text.
  std::string redeem(const std::string& refresh_token) {
    AuthState& auth = managed<AuthState>();
    auto config = auth::fetch_oidc_config(auth);
    if (!config)
      return config.error();
    auto answer =
        auth::request_token(auth, config->token_endpoint,
                            {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
    return answer ? "ok" : answer.error().text;
  }
  // The refresh tokens the provider's token endpoint received, in order.
  std::vector<std::string> refresh_tokens_sent() const {
    std::vector<std::string> sent;
    for (const json& request : provider.requests()) {
      const std::string body = request["body"].get<std::string>();
      const size_t at = body.find("refresh_token=");
      if (request["url"] != "/token" || at == std::string::npos)
        continue;
      const size_t from = at + std::string_view("refresh_token=").size();
      sent.push_back(body.substr(from, body.find('&', from) - from));
    }
    return sent;
  }

  TestCa ca = TestCa::create(dir.path());
  TestOidcProvider provider{ca};
  test::AuthStoreFile file{dir.path()};
};

TEST_F(AccountCommandsTest, TheChatTokenIsAJwtForTheChatAndTheGrantRotates) {
  const std::string minted = provider.mint_refresh_token();
  seed(minted);

  Answer chat = call("auth_chat_token");
  ASSERT_TRUE(chat.ok) << chat.value;
  EXPECT_EQ(test::jwt_claims(chat.value.get<std::string>())["aud"],
            provider.options().chat_resource);
  const std::string rotated = stored_refresh_token();
  EXPECT_NE(rotated, minted);

  Answer game = call("auth_game_token");
  ASSERT_TRUE(game.ok) << game.value;
  EXPECT_EQ(test::jwt_claims(game.value.get<std::string>())["aud"],
            provider.options().game_resource);
  EXPECT_EQ(refresh_tokens_sent(), (std::vector{minted, rotated}));

  // The token that was replaced is dead at the provider.
  EXPECT_EQ(redeem(minted), kDeadGrant);
}

// The provider ends a grant whose used refresh token comes back: calls that overlap must take
// turns, each sending the token the one before received.
TEST_F(AccountCommandsTest, SixteenTokenCallsAtOnceAllSucceedAndOneMoreAfterwards) {
  seed(provider.mint_refresh_token());
  std::vector<std::shared_ptr<framework::TestCall>> calls;
  for (int i = 0; i < 16; ++i)
    calls.push_back(begin(i % 2 == 0 ? "auth_chat_token" : "auth_game_token", json::object()));
  for (const auto& record : calls) {
    Answer answer = wait_answer(*record);
    EXPECT_TRUE(answer.ok) << answer.value;
  }
  Answer after = call("auth_game_token");
  EXPECT_TRUE(after.ok) << after.value;

  const std::vector<std::string> sent = refresh_tokens_sent();
  EXPECT_EQ(sent.size(), 17u);
  EXPECT_EQ(std::set(sent.begin(), sent.end()).size(), sent.size()) << "a token was sent twice";
}

TEST_F(AccountCommandsTest, WithoutAUsableSessionNothingIsSent) {
  struct Case {
    std::string what;
    std::optional<kv::Bytes> stored;
    Answer status;
    Answer token;
  };
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, resolved(nullptr), rejected("SessionExpired")},
      {"a value that does not open", kv::Bytes(11, 0x5a),
       rejected("stored value is too short to be a valid ciphertext"),
       rejected("stored value is too short to be a valid ciphertext")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stored) {
      ASSERT_TRUE(store.auth.partition.put(kv::bytes_of(app::kAuthSessionKey), *c.stored));
    }
    EXPECT_EQ(call("auth_status"), c.status);
    EXPECT_EQ(call("auth_chat_token"), c.token);
    EXPECT_EQ(call("auth_game_token"), c.token);
  }
  EXPECT_EQ(provider.requests().size(), 0u);
}

TEST_F(AccountCommandsTest, StatusIsTheFreshProfileElseTheKeptOneElseNull) {
  const json profile = {{"sub", "player-7"},
                        {"name", "Player Seven"},
                        {"username", nullptr},
                        {"custom_data", {{"patcher", {{"channels", json::array()}}}}}};
  provider.set_account(profile);
  seed(provider.mint_refresh_token());
  EXPECT_EQ(call("auth_status"), resolved(profile));

  // Provider unreachable, launcher started again: the profile from the last fetch.
  provider.stop_listening();
  restart_launcher();
  EXPECT_EQ(call("auth_status"), resolved(profile));
  provider.listen_again();

  // The grant refused: the session and the profile are gone.
  provider.revoke(stored_refresh_token());
  EXPECT_EQ(call("auth_status"), resolved(nullptr));
  EXPECT_EQ(file.stored_hex(app::kAuthSessionKey), "");
  EXPECT_EQ(file.stored_hex(app::kAuthProfileKey), "");

  // A kept profile that does not read is none, and stays as it is.
  seed(provider.mint_refresh_token());
  put(app::kAuthProfileKey, R"({"name":"no subject"})");
  const std::string unreadable = file.stored_hex(app::kAuthProfileKey);
  provider.stop_listening();
  restart_launcher();
  EXPECT_EQ(call("auth_status"), resolved(nullptr));
  EXPECT_EQ(file.stored_hex(app::kAuthProfileKey), unreadable);
  provider.listen_again();
}

// The whole round: the page starts the sign-in, the player's browser goes through the provider's
// pages and back to the deep link, a second start hands it over, the pages hear of it, and
// sign-out undoes it.
TEST_F(AccountCommandsTest, ASignInThroughTheBrowserAndTheDeepLinkAndASignOut) {
  const json profile = {{"sub", "player-9"},
                        {"name", "Player Nine"},
                        {"username", "nine"},
                        {"custom_data", {{"patcher", {{"channels", json::array()}}}}}};
  provider.set_account(profile);
  EXPECT_EQ(call("auth_login_oidc"), resolved(nullptr));
  ASSERT_EQ(app->opened_urls().size(), 1u);
  test::TestBrowser browser(ca);
  const std::string back = browser.open(app->opened_urls()[0]).url;
  ASSERT_TRUE(back.starts_with("daziruda://callback")) << back;

  const app::SigninHook hook = auth::signin_callback_hook(app, runtime);
  app::on_second_instance(*app, {"/opt/quor/quor-launcher", back}, "/", hook);
  ASSERT_TRUE(test::eventually([&] { return !payloads("login-success").empty(); }));
  EXPECT_EQ(payloads("login-success"), std::vector<json>{profile});
  EXPECT_EQ(file.stored_hex(app::kAuthSigninSessionKey), "");
  Answer chat = call("auth_chat_token");
  ASSERT_TRUE(chat.ok) << chat.value;
  EXPECT_EQ(test::jwt_claims(chat.value.get<std::string>())["aud"],
            provider.options().chat_resource);
  EXPECT_EQ(call("auth_status"), resolved(profile));

  app::on_second_instance(*app, {"/opt/quor/quor-launcher", back}, "/", hook);
  ASSERT_TRUE(test::eventually([&] { return !payloads("login-error").empty(); }));
  EXPECT_EQ(payloads("login-error"), std::vector<json>{"sign-in session not found"});
  EXPECT_EQ(payloads("login-success").size(), 1u);

  const std::string refresh = stored_refresh_token();
  EXPECT_EQ(call("auth_logout"), resolved(nullptr));
  EXPECT_EQ(call("auth_status"), resolved(nullptr));
  EXPECT_EQ(redeem(refresh), kDeadGrant);
  ASSERT_EQ(app->opened_urls().size(), 2u);
  EXPECT_TRUE(app->opened_urls()[1].starts_with(provider.issuer() + "/session/end?"))
      << app->opened_urls()[1];
}

}  // namespace
}  // namespace qz::launcher
