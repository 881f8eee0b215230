/*
 * Seeds the store with a session, asks get_access_token for a token, and compares the answer and
 * what is left in the store, in memory and in the provider's request log. OpenID renewals run
 * against a real provider, against canned answers, and against a provider that leaves the network
 * and returns. Steam and unreadable sessions need no server, so their settings name an address
 * that can't resolve. Order matters within a test: counts and stored bytes are taken before the
 * call they are compared with.
 */
#include "auth/access_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "auth/accounts_test_fixture.h"
#include "auth/oidc_client.h"
#include "auth/session_store.h"

namespace qz::auth {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;
using test::TestCa;
using test::TestOidcProvider;
using testing::kNames;
using testing::settings_for;

const std::string kSessionExpiredText(kSessionExpired);
const std::string kNotRunning(kSteamNotRunning);

// A getter's answer in words, so a failed comparison shows both sides.
std::string said(const Result<std::string>& answer) {
  // The prefix keeps a token and a failure with the same text from comparing equal.
  return answer ? "token " + *answer : "failure " + answer.error();
}

Session oidc_session(std::optional<std::string> refresh_token, uint32_t version = kGrantVersion) {
  return Session{Session::Oidc{std::move(refresh_token), version}};
}

// The form body of a refresh grant, as the provider receives it.
std::string grant_body(const std::string& refresh_token,
                       const std::optional<std::string>& resource) {
  // Bodies are compared as whole strings, so the order of the pairs counts: the resource stands
  // between the refresh token and the client id, and is left out for the userinfo token.
  std::vector<std::pair<std::string, std::string>> pairs = {{"grant_type", "refresh_token"},
                                                            {"refresh_token", refresh_token}};
  if (resource)
    pairs.emplace_back("resource", *resource);
  pairs.emplace_back("client_id", kNames.client_id);
  return http::Request::post("https://unused.invalid").form(pairs).body;
}

// What the getter answers, and what it leaves in the store.
template <class Base>
class GetterTest : public Base {
 protected:
  void seed_profile() { this->put(app::kAuthProfileKey, R"({"sub":"player-1"})"); }
  // The stored session's refresh token ("" when there is none).
  std::string stored_refresh_token() {
    auto session = this->stored_session();
    const auto* oidc = session ? std::get_if<Session::Oidc>(&session->kind) : nullptr;
    EXPECT_NE(oidc, nullptr);
    // A replacement session must carry the current grant version, so this also fails for one
    // seeded with another version and never replaced.
    EXPECT_EQ(oidc ? oidc->grantVersion : 0, kGrantVersion);
    return oidc && oidc->refreshToken ? *oidc->refreshToken : "";
  }
  Result<std::string> token(std::optional<Resource> resource) {
    return get_access_token(this->auth, this->store, this->steam, resource);
  }
};

using TokenTest = GetterTest<testing::AccountsTest>;

// Token endpoints that answer from tests/peers/web/https_server.mjs.
class CannedTokenTest : public GetterTest<testing::CannedAnswersTest> {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base's of the same name and googletest calls only this one, so the
    // base's setup is called by hand, before serve().
    CannedAnswersTest::SetUpTestSuite();
    // truncated.json is cut inside its second key, after 33 characters, the column that its
    // failure text names below.
    serve({
        {"page.html", "<!doctype html><title>Sign in</title>"},
        {"truncated.json", R"({"access_token":"at-1","refresh_t)"},
        {"repeated-access.json", R"({"access_token":"a","access_token":"b"})"},
        {"no-refresh.json", R"({"token_type":"Bearer","access_token":"at-2"})"},
        {"same-refresh.json", R"({"access_token":"at-3","refresh_token":"rt-kept"})"},
    });
  }
};

// Against a real OpenID provider (tests/peers/oidc), one for the suite.
class OidcTokenTest : public GetterTest<testing::ProviderTest> {
 protected:
  // The bodies of the requests to the token endpoint after the first `skip`.
  static std::vector<std::string> grants_sent(size_t skip = 0) {
    // The provider serves the whole suite, so its log may hold earlier grants; callers pass their
    // count as `skip`, which must not exceed the number logged.
    std::vector<std::string> bodies;
    for (const json& request : provider_->requests())
      if (request["url"] == "/token")
        bodies.push_back(request["body"].get<std::string>());
    bodies.erase(bodies.begin(), bodies.begin() + static_cast<ptrdiff_t>(skip));
    return bodies;
  }
};

TEST_F(OidcTokenTest, EveryCallRedeemsTheLatestRefreshTokenAndSavesTheOneReplacingIt) {
  std::string refresh = provider_->mint_refresh_token();
  // A session of a later grant version is taken as it stands; what replaces it carries 1.
  seed(oidc_session(refresh, 2));
  struct Case {
    std::optional<Resource> resource;
    std::optional<std::string> name;  // also the audience of its JWT
  };
  const std::vector<Case> cases = {{Resource::kGame, kNames.game_resource},
                                   {Resource::kChat, kNames.chat_resource},
                                   {Resource::kWebApi, kNames.web_api_resource},
                                   {std::nullopt, std::nullopt}};
  // Each round redeems the token that the round before stored, so a rotation that wasn't saved
  // would make the next one fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("userinfo"));
    const size_t sent_before = grants_sent().size();
    auto got = token(c.resource);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(grants_sent(sent_before), std::vector{grant_body(refresh, c.name)});
    if (c.name)
      EXPECT_EQ(test::jwt_claims(*got)["aud"], *c.name);
    else
      EXPECT_EQ(std::ranges::count(*got, '.'), 0) << "the userinfo token is opaque";
    const std::string rotated = stored_refresh_token();
    EXPECT_NE(rotated, refresh);
    refresh = rotated;
  }
  // The fifth time this test asks for the configuration, after once in each renewal; one discovery
  // request has served them all.
  EXPECT_TRUE(fetch_oidc_config(auth));
  EXPECT_EQ(provider_->requests_to("/.well-known/openid-configuration"), 1u);
}

TEST_F(OidcTokenTest, NoStoredSessionIsSessionExpiredAndNothingIsWrittenOrSent) {
  const size_t requests_before = provider_->requests().size();
  for (auto resource : {std::optional<Resource>(), std::optional(Resource::kChat)})
    EXPECT_EQ(said(token(resource)), said(fail(kSessionExpiredText)));
  // Not even a clearing reaches the store: the getter returns before the step that would remove a
  // session.
  EXPECT_EQ(file.sqlite("SELECT count(*) FROM auth"), "0");
  EXPECT_EQ(provider_->requests().size(), requests_before);
}

TEST_F(OidcTokenTest, WithoutAGrantToRedeemTheSessionAndTheProfileAreCleared) {
  struct Case {
    std::string what;
    // A function, so that the token is minted and spent when its case runs, not while the table is
    // built.
    std::function<std::optional<std::string>()> stored_refresh_token;
  };
  // The first case fails before any request, since there is nothing to redeem; the other two are
  // refused by the provider.
  const std::vector<Case> cases = {
      {"no refresh token", [] { return std::nullopt; }},
      {"a grant revoked at the provider",
       [] {
         std::string refresh = provider_->mint_refresh_token();
         provider_->revoke(refresh);
         return refresh;
       }},
      {"a refresh token redeemed before",
       [this] {
         std::string refresh = provider_->mint_refresh_token();
         auto config = fetch_oidc_config(auth);
         EXPECT_TRUE(config);
         // Spends the token outside the getter and drops its replacement, so the session seeded
         // next holds a used one.
         EXPECT_TRUE(request_token(auth, config->token_endpoint,
                                   {{"grant_type", "refresh_token"}, {"refresh_token", refresh}}));
         return refresh;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed(oidc_session(c.stored_refresh_token()));
    seed_profile();
    restart(auth.http, auth.oidc);
    UserProfile kept;
    kept.sub = "player-1";
    // Filled by hand so that the clearing of the copy in memory can be seen, apart from the stored
    // profile.
    auth.profile_cache.set(kept);

    EXPECT_EQ(said(token(Resource::kGame)), said(fail(kSessionExpiredText)));
    EXPECT_EQ(file.stored_hex(app::kAuthSessionKey), "");
    EXPECT_EQ(file.stored_hex(app::kAuthProfileKey), "");
    EXPECT_EQ(auth.session.with([](const SessionSlot& slot) { return slot.session; }), nullptr);
    EXPECT_EQ(auth.profile_cache.get(), std::nullopt);
  }
}

TEST_F(OidcTokenTest, ARotatedTokenThatCannotBeSavedIsSentAgainFromMemory) {
  const std::string minted = provider_->mint_refresh_token();
  seed(oidc_session(minted));
  const std::string stored_before = file.stored_hex(app::kAuthSessionKey);
  const size_t sent_before = grants_sent().size();

  // By the time the save fails, the provider has already replaced the minted token, so the new one
  // exists only in memory.
  file.refuse_writes(app::kAuthSessionKey);
  // No access token is handed out.
  EXPECT_EQ(said(token(Resource::kChat)), said(fail("local store: auth_session refused")));
  // The store still holds the spent token; a second call that read it from there would be refused.
  EXPECT_EQ(file.stored_hex(app::kAuthSessionKey), stored_before);

  file.allow_writes(app::kAuthSessionKey);
  auto next = token(Resource::kChat);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(test::jwt_claims(*next)["aud"], kNames.chat_resource);
  // The second grant sent the token the first one received, and its successor is stored.
  const std::vector<std::string> sent = grants_sent(sent_before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], grant_body(minted, kNames.chat_resource));
  EXPECT_NE(sent[1], sent[0]);
  const std::string stored = stored_refresh_token();
  EXPECT_NE(stored, minted);
  // Three tokens in a row: the minted one, the one kept in memory and sent second, and its
  // successor, now stored. The successor can't appear in the grant that earned it.
  EXPECT_EQ(sent[1].find(stored), std::string::npos);
}

// With a provider of its own, which leaves the network and comes back.
TEST_F(TokenTest, AProviderOffTheNetworkKeepsTheSessionForTheCallAfterItIsBack) {
  TestCa ca = TestCa::create(dir.path());
  TestOidcProvider provider(ca);
  restart(test::client_trusting(&ca), provider.settings());
  const std::string minted = provider.mint_refresh_token();
  seed(oidc_session(minted));
  // The text stops before the port number, so answers are compared by their beginning.
  auto refused_connection = [&](const std::string& prefix, const std::string& url) {
    return prefix + "error sending request for url (" + url +
           "): Failed to connect to 127.0.0.1 port ";
  };

  // Nothing has been fetched yet, so the first step of a renewal, discovery, is the one to fail.
  provider.stop_listening();
  auto down = token(Resource::kGame);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with(
      refused_connection("OIDC discovery request failed: ", provider.discovery_url())))
      << down.error();
  EXPECT_EQ(stored_refresh_token(), minted);

  provider.listen_again();
  ASSERT_TRUE(token(Resource::kGame));
  const std::string rotated = stored_refresh_token();
  EXPECT_NE(rotated, minted);

  // Discovery is now answered from memory, so the same outage shows up in the token request.
  provider.stop_listening();
  down = token(Resource::kGame);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with(
      refused_connection("token request failed: ", provider.url("/token"))))
      << down.error();
  // The grant never reached the provider, so the kept token is still good and the last call can
  // redeem it.
  EXPECT_EQ(stored_refresh_token(), rotated);

  provider.listen_again();
  auto back = token(Resource::kGame);
  ASSERT_TRUE(back) << back.error();
  EXPECT_NE(stored_refresh_token(), rotated);
}

TEST_F(CannedTokenTest, AnswersThatRefuseTheGrantClearTheSessionOthersKeepItUnwritten) {
  struct Case {
    std::string path;
    Result<std::string> answer;
    bool cleared = false;
  };
  const std::string decoding = "invalid token response: error decoding response body: ";
  // Only 400 and 401 count as a refusal and clear the session. 404 and 503, a redirect, which
  // isn't followed, and a body that can't be read keep it, and so do the two good answers, which
  // bring no new refresh token to save.
  const std::vector<Case> cases = {
      {"/status/503", fail("token request rejected (503 Service Unavailable): status 503")},
      {"/status/404", fail("token request rejected (404 Not Found): status 404")},
      {"/status/400", fail(kSessionExpiredText), true},
      {"/status/401", fail(kSessionExpiredText), true},
      {"/redirect-to?code=302&to=/no-refresh.json",
       fail("token request rejected (302 Found): moved")},
      {"/page.html", fail(decoding + "expected value at line 1 column 1")},
      {"/truncated.json", fail(decoding + "EOF while parsing a string at line 1 column 33")},
      {"/repeated-access.json", fail(decoding + "duplicate field `access_token`")},
      {"/no-refresh.json", "at-2"},
      {"/same-refresh.json", "at-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Seeded anew because the case before may have cleared it. The token equals the one in
    // same-refresh.json, so that answer is no rotation.
    seed(oidc_session("rt-kept"));
    seed_profile();
    const std::string session_before = file.stored_hex(app::kAuthSessionKey);
    const std::string profile_before = file.stored_hex(app::kAuthProfileKey);
    use_endpoints(url(c.path), url("/unused"));

    EXPECT_EQ(said(token(Resource::kGame)), said(c.answer));
    EXPECT_EQ(file.stored_hex(app::kAuthSessionKey), c.cleared ? "" : session_before);
    EXPECT_EQ(file.stored_hex(app::kAuthProfileKey), c.cleared ? "" : profile_before);
  }
}

TEST_F(TokenTest, AStoredSessionThatDoesNotOpenAnswersTheStoresTextAndStays) {
  struct Case {
    kv::Bytes stored;
    std::string text;
  };
  // 11 bytes are too few to be tried at all; 40 are enough to attempt decryption, which then fails
  // its authentication.
  const std::vector<Case> cases = {
      {kv::Bytes(11, 0x5a), "stored value is too short to be a valid ciphertext"},
      {kv::Bytes(40, 0x5a), "authenticated encryption error (aead)"},
  };
  auth.oidc = settings_for("https://unused.invalid/discovery");
  for (const Case& c : cases) {
    // Written straight to the partition, since saving a session the normal way would store a
    // readable one.
    ASSERT_TRUE(store.auth.partition.put(kv::bytes_of(app::kAuthSessionKey), c.stored));
    const std::string before = file.stored_hex(app::kAuthSessionKey);
    EXPECT_EQ(said(token(Resource::kGame)), said(fail(c.text)));
    EXPECT_EQ(file.stored_hex(app::kAuthSessionKey), before);
  }
}

TEST_F(TokenTest, SteamTokensAreHandedOutWhileMoreThanAMinuteIsLeftElseRenewed) {
  // A token lapsing at kNow + 61 is handed out, as that is more than kNow + 60, and one lapsing at
  // kNow + 60 is not. Counting the 900 ms below as a further second would turn down the first too.
  constexpr int64_t kNow = 1'700'000'000;
  // Whole seconds: the fraction of the current second is dropped.
  const auto now = system_clock::time_point(seconds(kNow)) + std::chrono::milliseconds(900);
  // Taken as 0, not -3600: a lapse time of 61 passes and 60 does not, while a limit of -3600 + 60
  // = -3540 would let both through.
  const auto before_1970 = system_clock::time_point(seconds(-3600));
  auto steam_session = [](std::optional<CachedToken> userinfo,
                          std::map<std::string, CachedToken> resources) {
    return Session{Session::Steam{std::move(userinfo), std::move(resources)}};
  };
  std::string chat_upper = kNames.chat_resource;
  std::ranges::transform(chat_upper, chat_upper.begin(), ::toupper);
  struct Case {
    std::string what;
    Session session;
    std::optional<Resource> resource;
    Result<std::string> answer;
    system_clock::time_point clock;
  };
  // Steam isn't running here, so kNotRunning as the answer means that no cached token would do and
  // a new sign-in was tried.
  const std::vector<Case> cases = {
      {"61 s left", steam_session({}, {{kNames.chat_resource, {"chat-1", kNow + 61}}}),
       Resource::kChat, "chat-1", now},
      {"the userinfo token", steam_session(CachedToken{"ui-1", kNow + 61}, {}), std::nullopt,
       "ui-1", now},
      {"60 s left", steam_session({}, {{kNames.chat_resource, {"chat-1", kNow + 60}}}),
       Resource::kChat, fail(kNotRunning), now},
      {"a negative lapse time", steam_session({}, {{kNames.chat_resource, {"chat-1", -5}}}),
       Resource::kChat, fail(kNotRunning), now},
      {"the name in other letter case", steam_session({}, {{chat_upper, {"chat-1", kNow + 999}}}),
       Resource::kChat, fail(kNotRunning), now},
      {"another resource", steam_session({}, {{kNames.chat_resource, {"chat-1", kNow + 999}}}),
       Resource::kGame, fail(kNotRunning), now},
      {"no userinfo token", steam_session({}, {{kNames.chat_resource, {"chat-1", kNow + 999}}}),
       std::nullopt, fail(kNotRunning), now},
      {"before 1970, 61 s", steam_session(CachedToken{"ui-1", 61}, {}), std::nullopt, "ui-1",
       before_1970},
      {"before 1970, 60 s", steam_session(CachedToken{"ui-1", 60}, {}), std::nullopt,
       fail(kNotRunning), before_1970},
  };
  auth.oidc = settings_for("https://unused.invalid/discovery");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed(c.session);
    restart(nullptr, auth.oidc);
    auth.wall_clock = [at = c.clock] { return at; };
    const std::string before = file.stored_hex(app::kAuthSessionKey);
    EXPECT_EQ(said(token(c.resource)), said(c.answer));
    EXPECT_EQ(file.stored_hex(app::kAuthSessionKey), before);
    // Neither handing out a token nor a failed sign-in may change the session.
    EXPECT_EQ(stored_session(), c.session);
  }
}

}  // namespace
}  // namespace qz::auth
