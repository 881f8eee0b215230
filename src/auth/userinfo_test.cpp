/*
 * Exercises fetching and keeping a profile against two kinds of server: a real provider, for the
 * path from session to stored text, and canned answers, for bodies and statuses a real provider
 * would hardly give. Tests seed a session, fetch, then compare the answer with what the store and
 * the slot in `auth` hold. A Steam session with a live userinfo token lets a fetch reach the
 * profile request without renewing anything.
 */
#include "auth/userinfo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "auth/accounts_test_fixture.h"
#include "auth/session_store.h"
#include "auth/steam_client.h"

namespace qz::auth {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A profile fetch's answer in words, so a failed comparison shows both sides.
std::string said(const Result<UserProfile>& answer) {
  // Expected values go through here too, since a bare UserProfile or a fail(...) converts to the
  // Result parameter. The leading word keeps a failure text from equalling a profile.
  return answer ? "profile " + serialize_user_profile(*answer).dump() : "failure " + answer.error();
}

// A Steam session whose userinfo token lasts another day.
Session steam_session(const std::string& userinfo_token) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Expiry is in whole seconds since the Unix epoch: made at 1,000,000, the token would last until
  // 1,086,400.
  const int64_t tomorrow = std::chrono::duration_cast<std::chrono::seconds>(now).count() + 86400;
  return Session{Session::Steam{CachedToken{userinfo_token, tomorrow}, {}}};
}

// What a fetch answers, and what it keeps.
template <class Base>
class FetchTest : public Base {
 protected:
  // Whether the profile is kept nowhere.
  void expect_nothing_kept() {
    // `this->` is needed here and below: the base is a template parameter, so its members are not
    // found by plain name.
    EXPECT_EQ(this->stored_text(app::kAuthProfileKey), "");
    EXPECT_EQ(this->auth.profile_cache.get(), std::nullopt);
  }
  Result<UserProfile> fetch() { return fetch_userinfo(this->auth, this->store, this->steam); }
};

// Against a real OpenID provider (tests/peers/oidc), one for the suite.
using ProviderUserinfoTest = FetchTest<testing::ProviderTest>;

TEST_F(ProviderUserinfoTest, AFetchedProfileIsStoredAndKeptAndServesTheNextGet) {
  const UserProfile expected{.sub = "player-1",
                             .name = "Player One",
                             .username = "player1",
                             .custom_data = json{{"patcher", {{"channels", json::array()}}}}};
  provider_->set_account(json(serialize_user_profile(expected)));
  seed(Session{Session::Oidc{provider_->mint_refresh_token(), kGrantVersion}});
  // The provider serves the whole suite, so its count may already include other tests' requests;
  // only the growth from this value is compared.
  const size_t fetched_before = provider_->requests_to("/me");

  EXPECT_EQ(said(fetch()), said(expected));
  EXPECT_EQ(stored_text(app::kAuthProfileKey),
            R"({"sub":"player-1","name":"Player One","username":"player1",)"
            R"("custom_data":{"patcher":{"channels":[]}}})");
  EXPECT_EQ(auth.profile_cache.get(), expected);
  EXPECT_EQ(said(get_user_profile(auth, store, steam)), said(expected));
  EXPECT_EQ(provider_->requests_to("/me"), fetched_before + 1);

  // A new session forgets the profile in memory; the next get fetches the new account's.
  provider_->set_account({{"sub", "player-2"}, {"name", "Player Two"}});
  ASSERT_TRUE(save_session(auth, store,
                           Session{Session::Oidc{provider_->mint_refresh_token(), kGrantVersion}}));
  auto other = get_user_profile(auth, store, steam);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->sub, "player-2");
  EXPECT_EQ(other->name, "Player Two");
  EXPECT_EQ(provider_->requests_to("/me"), fetched_before + 2);
}

TEST_F(ProviderUserinfoTest, ASteamSessionsUserinfoTokenGoesToTheProvidersEndpoint) {
  provider_->set_account({{"sub", "player-1"}, {"name", "Player One"}});
  auto minted = provider_->mint_access_token();
  seed(steam_session(minted));
  auto profile = fetch();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->sub, "player-1");

  // The expiry is again a day off, so the getter hands this token out and the provider is the one
  // to refuse it.
  seed(steam_session("forged-userinfo-token"));
  restart(auth.http, auth.oidc);
  ASSERT_TRUE(store.auth.partition.remove(kv::bytes_of(app::kAuthProfileKey)));
  EXPECT_EQ(said(fetch()), said(fail("userinfo fetch failed: 401 Unauthorized")));
  expect_nothing_kept();
}

// Userinfo endpoints that answer from tests/peers/web/https_server.mjs, for a Steam session whose
// token needs no renewal.
class CannedUserinfoTest : public FetchTest<testing::CannedAnswersTest> {
 protected:
  static void SetUpTestSuite() {
    CannedAnswersTest::SetUpTestSuite();
    // Each body but bare.json breaks one thing. no-sub.json has the other three fields, and
    // repeated.json gives `sub` twice, where a parser that keeps the last value would accept "b".
    serve({
        {"bare.json", R"({"sub":"p-2"})"},
        {"no-sub.json", R"({"name":"N","username":"n","custom_data":{}})"},
        {"page.html", "<!doctype html><title>Sign in</title>"},
        {"truncated.json", R"({"sub":"p-2","name":"Pl)"},
        {"repeated.json", R"({"sub":"a","name":null,"sub":"b"})"},
    });
  }
  void SetUp() override { seed(steam_session("ui-token")); }
  void use_endpoint(const std::string& userinfo_endpoint) {
    use_endpoints(url("/unused"), userinfo_endpoint);
  }
};

TEST_F(CannedUserinfoTest, AnswersThatAreNoProfileAreNamedAndNothingIsKept) {
  struct Case {
    std::string endpoint;
    std::string text;
  };
  // The positions come from the bodies: page.html fails on its first character, and truncated.json
  // is 23 characters long, so the string opened at column 21 is still open when the input ends.
  const std::string decoding = "invalid userinfo response: error decoding response body: ";
  const std::vector<Case> cases = {
      {url("/no-sub.json"), decoding + "missing field `sub`"},
      {url("/page.html"), decoding + "expected value at line 1 column 1"},
      {url("/truncated.json"), decoding + "EOF while parsing a string at line 1 column 23"},
      {url("/repeated.json"), decoding + "duplicate field `sub`"},
      {url("/status/401"), "userinfo fetch failed: 401 Unauthorized"},
      {url("/status/503"), "userinfo fetch failed: 503 Service Unavailable"},
      {url("/status/599"), "userinfo fetch failed: 599 <unknown status code>"},
      // The token is not carried on to another address.
      {url("/redirect-to?code=302&to=/bare.json"), "userinfo fetch failed: 302 Found"},
  };
  // The redirect case aims at bare.json, a valid profile, so a client that followed it would
  // answer a profile and fail the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    use_endpoint(c.endpoint);
    EXPECT_EQ(said(fetch()), said(fail(c.text)));
    expect_nothing_kept();
  }

  // The port is one that nothing should be listening on, so the connection itself fails. Only the
  // start of the text is compared, which leaves the wording after the address open.
  const std::string closed = fmt::format("https://127.0.0.1:{}/me", test::free_port());
  use_endpoint(closed);
  auto unreachable = fetch();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(
      unreachable.error().starts_with("userinfo request failed: error sending request for "
                                      "url (" +
                                      closed + "): Failed to connect to 127.0.0.1"))
      << unreachable.error();
  expect_nothing_kept();
}

TEST_F(CannedUserinfoTest, AProfileWithOnlyASubjectComesBackWithNulls) {
  use_endpoint(url("/bare.json"));
  const UserProfile bare{
      .sub = "p-2", .name = std::nullopt, .username = std::nullopt, .custom_data = nullptr};
  EXPECT_EQ(said(fetch()), said(bare));
  // Absent fields are written out as explicit nulls, so the stored text has four keys though the
  // body had one.
  EXPECT_EQ(stored_text(app::kAuthProfileKey),
            R"({"sub":"p-2","name":null,"username":null,"custom_data":null})");
  EXPECT_EQ(auth.profile_cache.get(), bare);
}

TEST_F(CannedUserinfoTest, AProfileTheStoreRefusesIsStillAnsweredAndKeptInMemory) {
  use_endpoint(url("/bare.json"));
  file.refuse_writes(app::kAuthProfileKey);
  auto profile = fetch();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->sub, "p-2");
  EXPECT_EQ(stored_text(app::kAuthProfileKey), "");
  EXPECT_EQ(auth.profile_cache.get(), profile);
}

TEST_F(CannedUserinfoTest, FailuresBeforeTheRequestPassUnchanged) {
  struct Case {
    std::string what;
    std::optional<Session> session;
    std::string discovery_url;  // "": one that names the profile below
    std::string text;
  };
  Session lapsed = steam_session("ui-old");
  // Zero is the epoch itself, so the cached token is long past its expiry and the getter cannot
  // hand it out.
  std::get<Session::Steam>(lapsed.kind).userinfo->expiresAt = 0;
  const std::vector<Case> cases = {
      {"no session", std::nullopt, "", "SessionExpired"},
      {"a lapsed Steam token", lapsed, "", std::string(kSteamNotRunning)},
      {"no discovery document", steam_session("ui-token"), url("/status/404"),
       "OIDC discovery failed: HTTP status client error (404 Not Found) for url (" +
           url("/status/404") + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp has seeded a session and the case before may have left its own; without this the first
    // case would find one.
    ASSERT_TRUE(clear_session(auth, store));
    if (c.session)
      seed(*c.session);
    // This endpoint leads to a valid profile, so a request made despite the earlier failure would
    // show up as an answer.
    use_endpoint(url("/bare.json"));
    if (!c.discovery_url.empty())
      auth.oidc = testing::settings_for(c.discovery_url);
    EXPECT_EQ(said(fetch()), said(fail(c.text)));
    expect_nothing_kept();
  }
}

}  // namespace
}  // namespace qz::auth
