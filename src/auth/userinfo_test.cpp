#include "auth/userinfo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "auth/session_store.h"
#include "auth/steam_client.h"
#include "auth/test_oidc_provider.h"
#include "auth/test_store.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::auth {
namespace {

using nlohmann::json;
using test::TestCa;
using test::TestOidcProvider;
namespace fs = std::filesystem;

// A profile fetch's answer in words, so a failed comparison shows both sides.
std::string said(const Result<UserProfile>& answer) {
  return answer ? "profile " + serialize_user_profile(*answer).dump() : "failure " + answer.error();
}

// A Steam session whose userinfo token lasts another day.
Session steam_session(const std::string& userinfo_token) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t tomorrow = std::chrono::duration_cast<std::chrono::seconds>(now).count() + 86400;
  return Session{Session::Steam{CachedToken{userinfo_token, tomorrow}, {}}};
}

class UserinfoTest : public ::testing::Test {
 protected:
  void seed(const Session& session) {
    const std::string text = write_session(session);
    ASSERT_TRUE(
        app::store_put_sealed(store.auth, kv::bytes_of(app::kAuthSessionKey), kv::bytes_of(text)));
  }
  // A launcher that starts on the store as it is, with these settings.
  void restart(std::shared_ptr<const http::Client> http, std::shared_ptr<const OidcSettings> oidc) {
    auth.session.set({});
    auth.profile_cache.set(std::nullopt);
    auth.oidc_config.set(nullptr);
    auth.http = std::move(http);
    auth.oidc = std::move(oidc);
  }
  // What is stored under "auth_profile", as text; "" when nothing is.
  std::string stored_profile() {
    auto stored = app::store_get_sealed(store.auth, kv::bytes_of(app::kAuthProfileKey));
    EXPECT_TRUE(stored) << stored.error();
    return stored && stored->has_value() ? std::string((*stored)->begin(), (*stored)->end()) : "";
  }
  // Whether the profile is kept nowhere.
  void expect_nothing_kept() {
    EXPECT_EQ(stored_profile(), "");
    EXPECT_EQ(auth.profile_cache.get(), std::nullopt);
  }
  Result<UserProfile> fetch() { return fetch_userinfo(auth, store, steam); }

  TempDir dir;
  app::LocalStore store = app::testing::open_store(dir.path());
  test::AuthStoreFile file{dir.path()};
  AuthState auth;
  SteamState steam;
};

// Against a real OpenID provider (tests/peers/oidc), one for the suite.
class ProviderUserinfoTest : public UserinfoTest {
 protected:
  static void SetUpTestSuite() {
    ca_dir_ = new TempDir();
    ca_ = new TestCa(TestCa::create(ca_dir_->path()));
    provider_ = new TestOidcProvider(*ca_);
  }
  static void TearDownTestSuite() {
    delete provider_;
    delete ca_;
    delete ca_dir_;
  }
  void SetUp() override { restart(test::client_trusting(ca_), provider_->settings()); }

  static inline TempDir* ca_dir_ = nullptr;
  static inline TestCa* ca_ = nullptr;
  static inline TestOidcProvider* provider_ = nullptr;
};

TEST_F(ProviderUserinfoTest, AFetchedProfileIsStoredAndKeptAndServesTheNextGet) {
  const UserProfile expected{.sub = "player-1",
                             .name = "Player One",
                             .username = "player1",
                             .custom_data = json{{"patcher", {{"channels", json::array()}}}}};
  provider_->set_account(json(serialize_user_profile(expected)));
  seed(Session{Session::Oidc{provider_->mint_refresh_token(), kGrantVersion}});
  const size_t fetched_before = provider_->requests_to("/me");

  EXPECT_EQ(said(fetch()), said(expected));
  EXPECT_EQ(stored_profile(), R"({"sub":"player-1","name":"Player One","username":"player1",)"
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

  seed(steam_session("forged-userinfo-token"));
  restart(auth.http, auth.oidc);
  ASSERT_TRUE(store.auth.partition.remove(kv::bytes_of(app::kAuthProfileKey)));
  EXPECT_EQ(said(fetch()), said(fail("userinfo fetch failed: 401 Unauthorized")));
  expect_nothing_kept();
}

// Userinfo endpoints that answer from tests/peers/web/https_server.mjs, for a Steam session whose
// token needs no renewal.
class CannedUserinfoTest : public UserinfoTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new TestCa(TestCa::create(dir_->path()));
    root_ = dir_->path() / "root";
    fs::create_directories(root_);
    server_ = new test::TestWebServer(root_, *ca_);
    const std::map<std::string, std::string> files = {
        {"bare.json", R"({"sub":"p-2"})"},
        {"no-sub.json", R"({"name":"N","username":"n","custom_data":{}})"},
        {"page.html", "<!doctype html><title>Sign in</title>"},
        {"truncated.json", R"({"sub":"p-2","name":"Pl)"},
        {"repeated.json", R"({"sub":"a","name":null,"sub":"b"})"},
    };
    for (const auto& [name, body] : files)
      std::ofstream(root_ / name, std::ios::binary) << body;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete dir_;
  }
  void SetUp() override { seed(steam_session("ui-token")); }

  // Settings whose discovery document names `userinfo_endpoint`.
  static std::shared_ptr<const OidcSettings> settings_naming(const std::string& userinfo_endpoint) {
    const std::string name = "discovery-" + std::to_string(documents_++) + ".json";
    const std::string x = "https://x.invalid";
    std::ofstream(root_ / name, std::ios::binary) << json{
        {"authorization_endpoint", x + "/auth"},
        {"token_endpoint", x + "/token"},
        {"userinfo_endpoint", userinfo_endpoint},
        {"end_session_endpoint", x + "/end"},
        {"revocation_endpoint", x + "/revoke"}}.dump();
    auto settings = std::make_shared<OidcSettings>();
    settings->discovery_url = Scrambled::of(server_->https_url("/" + name));
    return settings;
  }
  void use_endpoint(const std::string& userinfo_endpoint) {
    restart(test::client_trusting(ca_), settings_naming(userinfo_endpoint));
  }

  static inline TempDir* dir_ = nullptr;
  static inline TestCa* ca_ = nullptr;
  static inline fs::path root_;
  static inline test::TestWebServer* server_ = nullptr;
  static inline int documents_ = 0;
};

TEST_F(CannedUserinfoTest, AnswersThatAreNoProfileAreNamedAndNothingIsKept) {
  struct Case {
    std::string endpoint;
    std::string text;
  };
  const std::string decoding = "invalid userinfo response: error decoding response body: ";
  auto url = [](const std::string& path) { return server_->https_url(path); };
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    use_endpoint(c.endpoint);
    EXPECT_EQ(said(fetch()), said(fail(c.text)));
    expect_nothing_kept();
  }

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
  use_endpoint(server_->https_url("/bare.json"));
  const UserProfile bare{
      .sub = "p-2", .name = std::nullopt, .username = std::nullopt, .custom_data = nullptr};
  EXPECT_EQ(said(fetch()), said(bare));
  EXPECT_EQ(stored_profile(), R"({"sub":"p-2","name":null,"username":null,"custom_data":null})");
  EXPECT_EQ(auth.profile_cache.get(), bare);
}

TEST_F(CannedUserinfoTest, AProfileTheStoreRefusesIsStillAnsweredAndKeptInMemory) {
  use_endpoint(server_->https_url("/bare.json"));
  file.refuse_writes(app::kAuthProfileKey);
  auto profile = fetch();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->sub, "p-2");
  EXPECT_EQ(stored_profile(), "");
  EXPECT_EQ(auth.profile_cache.get(), profile);
}

TEST_F(CannedUserinfoTest, FailuresBeforeTheRequestPassUnchanged) {
  struct Case {
    std::string what;
    std::optional<Session> session;
    std::shared_ptr<const OidcSettings> settings;
    std::string text;
  };
  Session lapsed = steam_session("ui-old");
  std::get<Session::Steam>(lapsed.kind).userinfo->expiresAt = 0;
  const auto profile_endpoint = settings_naming(server_->https_url("/bare.json"));
  auto no_discovery = std::make_shared<OidcSettings>();
  no_discovery->discovery_url = Scrambled::of(server_->https_url("/status/404"));
  const std::vector<Case> cases = {
      {"no session", std::nullopt, profile_endpoint, "SessionExpired"},
      {"a lapsed Steam token", lapsed, profile_endpoint, std::string(kSteamNotRunning)},
      {"no discovery document", steam_session("ui-token"), no_discovery,
       "OIDC discovery failed: HTTP status client error (404 Not Found) for url (" +
           server_->https_url("/status/404") + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(clear_session(auth, store));
    if (c.session)
      seed(*c.session);
    restart(test::client_trusting(ca_), c.settings);
    EXPECT_EQ(said(fetch()), said(fail(c.text)));
    expect_nothing_kept();
  }
}

}  // namespace
}  // namespace qz::auth
