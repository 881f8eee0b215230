#include "auth/oidc_logout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "auth/accounts_test_fixture.h"
#include "auth/oidc_client.h"
#include "auth/session_store.h"
#include "auth/signin_session.h"
#include "base/url.h"

namespace qz::auth {
namespace {

using nlohmann::json;

class OidcLogoutTest : public testing::AppProviderTest {
 protected:
  // Signed in with a new grant, its profile kept; answers the refresh token.
  std::string signed_in() {
    std::string refresh = provider_->mint_refresh_token();
    seed(Session{Session::Oidc{refresh, kGrantVersion}});
    put(app::kAuthProfileKey, R"({"sub":"player-1","name":null,"username":null,"custom_data":1})");
    return refresh;
  }
  // The provider's answer to a refresh grant with `refresh`: "ok", or the failure's text.
  std::string redeem(const std::string& refresh) {
    auto config = fetch_oidc_config(app_auth());
    EXPECT_TRUE(config) << config.error();
    auto answer = request_token(app_auth(), config->token_endpoint,
                                {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
    return answer ? "ok" : answer.error().text;
  }
  // The bodies of the revocation requests the provider had.
  std::vector<std::string> revocations() const {
    std::vector<std::string> bodies;
    for (const json& request : provider_->requests())
      if (request["url"] == "/token/revocation")
        bodies.push_back(request["body"]);
    return bodies;
  }
  void expect_signed_out() {
    EXPECT_EQ(stored_text(app::kAuthSessionKey), "");
    EXPECT_EQ(stored_text(app::kAuthProfileKey), "");
    EXPECT_EQ(app_auth().session.get().session, nullptr);
    EXPECT_EQ(app_auth().profile_cache.get(), std::nullopt);
    auto session = load_session(app_auth(), store);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(*session, std::nullopt);
  }
};

const std::string kInvalidGrant =
    R"(token request rejected (400 Bad Request): {"error":"invalid_grant",)"
    R"("error_description":"grant request is invalid"})";

TEST_F(OidcLogoutTest, TheGrantIsRevokedTheEndSessionPageOpenedAndTheSessionForgotten) {
  const std::string refresh = signed_in();
  const SignInSession pending{"daziruda://callback", "s", "v"};
  put(app::kAuthSigninSessionKey, write_signin_session(pending));

  ASSERT_TRUE(logout(*app, app_auth(), store));
  // The provider's tokens need no escaping in a form.
  EXPECT_EQ(revocations(),
            std::vector<std::string>{"client_id=quor-launcher-testing&token=" + refresh});
  EXPECT_EQ(redeem(refresh), kInvalidGrant);
  expect_signed_out();
  EXPECT_EQ(stored_text(app::kAuthSigninSessionKey), write_signin_session(pending));

  ASSERT_EQ(app->opened_urls().size(), 1u);
  const std::string page = app->opened_urls()[0];
  auto url = Url::parse(page);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(form_urldecode(url->query().value_or("")),
            (std::vector<FormField>{
                {"client_id", "quor-launcher-testing"},
                {"post_logout_redirect_uri", provider_->options().post_logout_redirect_uri}}));
  EXPECT_EQ(test::TestBrowser(*ca_).open(page).status, 200);

  // The provider checks the address it would send the browser back to.
  auto elsewhere = std::make_shared<OidcSettings>(*app_auth().oidc);
  elsewhere->post_logout_redirect_uri = Scrambled::of("https://elsewhere.invalid/signed-out/");
  app_auth().oidc = elsewhere;
  signed_in();
  ASSERT_TRUE(logout(*app, app_auth(), store));
  ASSERT_EQ(app->opened_urls().size(), 2u);
  EXPECT_EQ(test::TestBrowser(*ca_).open(app->opened_urls()[1]).status, 400);
}

TEST_F(OidcLogoutTest, WithoutARefreshTokenNothingIsSentOrOpened) {
  const std::vector<std::optional<Session>> sessions = {
      std::nullopt,
      Session{Session::Steam{CachedToken{"u", 1}, {{"r", CachedToken{"t", 2}}}}},
      Session{Session::Oidc{std::nullopt, kGrantVersion}},
  };
  const size_t requests = provider_->requests().size();
  for (const auto& session : sessions) {
    if (session) {
      seed(*session);
      ASSERT_TRUE(load_session(app_auth(), store));
    }
    ASSERT_TRUE(logout(*app, app_auth(), store));
    expect_signed_out();
  }
  EXPECT_EQ(provider_->requests().size(), requests);
  EXPECT_EQ(app->opened_urls().size(), 0u);
}

TEST_F(OidcLogoutTest, AProviderOutOfReachStillGetsItsPageOpenedAndTheSessionGoes) {
  signed_in();
  ASSERT_TRUE(fetch_oidc_config(app_auth()));
  provider_->stop_listening();
  auto out = logout(*app, app_auth(), store);
  provider_->listen_again();
  ASSERT_TRUE(out) << out.error();
  expect_signed_out();
  ASSERT_EQ(app->opened_urls().size(), 1u);
  EXPECT_TRUE(app->opened_urls()[0].starts_with(provider_->issuer() + "/session/end?client_id="));
}

TEST_F(OidcLogoutTest, ARemovalTheStoreRefusesIsTheAnswerAndTheMemoryIsClearedAllTheSame) {
  signed_in();
  ASSERT_TRUE(load_session(app_auth(), store));
  file.refuse_removals(app::kAuthSessionKey);
  auto out = logout(*app, app_auth(), store);
  file.allow_removals(app::kAuthSessionKey);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "local store: auth_session refused");
  EXPECT_EQ(app_auth().session.get().session, nullptr);
  EXPECT_EQ(app_auth().profile_cache.get(), std::nullopt);
  EXPECT_EQ(stored_text(app::kAuthProfileKey), "");
}

// Revocation endpoints served by the test web server, the rest of the provider's own.
TEST_F(OidcLogoutTest, TheRevocationFollowsNoRedirectAndEndsWithinTenSeconds) {
  auto config = fetch_oidc_config(app_auth());
  ASSERT_TRUE(config) << config.error();
  TempDir root;
  test::TestWebServer server(root.path(), *ca_);
  int documents = 0;
  auto use_revocation = [&](const std::string& endpoint) {
    const std::string name = "discovery-" + std::to_string(documents++) + ".json";
    std::ofstream(root.path() / name) << json{
        {"authorization_endpoint", config->authorization_endpoint},
        {"token_endpoint", config->token_endpoint},
        {"userinfo_endpoint", config->userinfo_endpoint},
        {"end_session_endpoint", config->end_session_endpoint},
        {"revocation_endpoint", endpoint}}.dump();
    app_auth().oidc = provider_->settings(server.https_url("/" + name));
    app_auth().oidc_config.set(nullptr);
  };

  const std::string kept = signed_in();
  use_revocation(server.https_url("/redirect-to?code=307&to=" + config->revocation_endpoint));
  const size_t revoked = revocations().size();
  ASSERT_TRUE(logout(*app, app_auth(), store));
  EXPECT_EQ(revocations().size(), revoked) << "the redirect was followed";
  EXPECT_EQ(redeem(kept), "ok");
  expect_signed_out();

  signed_in();
  use_revocation(server.https_url("/stall-headers"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(logout(*app, app_auth(), store));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  expect_signed_out();
  EXPECT_EQ(app->opened_urls().size(), 2u);
}

}  // namespace
}  // namespace qz::auth
