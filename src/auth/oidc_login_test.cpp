/*
 * Checks the sign-in's start in two layers: the challenge and the address as plain functions of
 * their input, then login_oidc against a running provider, a store and an app that records the
 * addresses it is asked to open. The later tests tie the two outputs together, since the address
 * in the browser and the record in the store must belong to the same sign-in. They also make the
 * store, the browser and the discovery fail in turn and look at what is left behind.
 */
#include "auth/oidc_login.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "auth/accounts_test_fixture.h"
#include "auth/signin_session.h"
#include "base/url.h"

namespace qz::auth {
namespace {

using testing::kNames;

// 32 bytes in base64url without padding.
const std::regex kToken("[A-Za-z0-9_-]{43}");

// The query pairs of an address, in order.
std::vector<FormField> query_pairs(const std::string& address) {
  // An address that does not parse marks the test as failed and gives an empty list, so the
  // caller's own comparison still runs without reading a missing value.
  auto url = Url::parse(address);
  EXPECT_TRUE(url) << url.error();
  return url ? form_urldecode(url->query().value_or("")) : std::vector<FormField>();
}

// Gives the first match, so for resource, which occurs three times, only the first value. A
// missing name gives an empty text.
std::string value_of(const std::vector<FormField>& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name)
      return value;
  return "";
}

// A published pair of verifier and challenge, which fails if the verifier is decoded before
// hashing or if padding is added.
TEST(OidcLogin, TheChallengeIsTheS256OfTheVerifier) {
  // RFC 7636, Appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OidcLogin, TheAddressCarriesElevenPairsInOrderAfterAnyQuery) {
  OidcSettings settings =
      *testing::settings_for("https://id.test/.well-known/openid-configuration");
  // Two words, so that the space goes through encoding and back. The settings are a copy, so the
  // change stays in this test.
  settings.scope = Scrambled::of("openid offline_access");
  const std::vector<FormField> expected = {
      {"client_id", kNames.client_id},
      {"redirect_uri", "daziruda://callback"},
      {"response_type", "code"},
      {"scope", "openid offline_access"},
      {"state", "the state"},
      {"code_challenge", "the-challenge"},
      {"code_challenge_method", "S256"},
      {"prompt", "consent"},
      {"resource", kNames.game_resource},
      {"resource", kNames.chat_resource},
      {"resource", kNames.web_api_resource},
  };
  auto address =
      authorization_url("https://id.test/authorize", settings, "the state", "the-challenge");
  ASSERT_TRUE(address) << address.error();
  EXPECT_TRUE(
      address->starts_with("https://id.test/authorize?client_id=quor-launcher-testing&"
                           "redirect_uri=daziruda%3A%2F%2Fcallback&"))
      << *address;
  // Compares the decoded pairs as a list, so a missing, extra or misplaced pair fails, including
  // among the three resources.
  EXPECT_EQ(query_pairs(*address), expected);

  // The address already has a query and a fragment. The new pairs must go between them:
  // ?tenant=q#x becomes ?tenant=q&client_id= and so on, with #x still last.
  auto with_query = authorization_url("https://id.test/authorize?tenant=q#x", settings, "the state",
                                      "the-challenge");
  ASSERT_TRUE(with_query) << with_query.error();
  EXPECT_TRUE(with_query->starts_with("https://id.test/authorize?tenant=q&client_id="))
      << *with_query;
  EXPECT_TRUE(with_query->ends_with("&resource=https%3A%2F%2Fapi.quorzunt.invalid#x"))
      << *with_query;

  // Neither endpoint reads as a URL: the first has no scheme, and the second's port, 99999, is
  // above 65535. The parser's text must follow the prefix unchanged.
  for (const auto& [endpoint, text] : std::vector<std::pair<std::string, std::string>>{
           {"/authorize", "invalid authorization_endpoint: Bad scheme"},
           {"https://id.test:99999/authorize",
            "invalid authorization_endpoint: Port number was not a decimal number between 0 and "
            "65535"}}) {
    auto bad = authorization_url(endpoint, settings, "s", "c");
    ASSERT_FALSE(bad) << endpoint;
    EXPECT_EQ(bad.error(), text);
  }
}

using OidcLoginTest = testing::AppProviderTest;

TEST_F(OidcLoginTest, APendingSignInIsStoredAndItsPageOpened) {
  ASSERT_TRUE(login_oidc(*app, app_auth(), store));
  ASSERT_EQ(app->opened_urls().size(), 1u);
  const std::string opened = app->opened_urls()[0];
  EXPECT_TRUE(opened.starts_with(provider_->issuer() + "/auth?client_id=")) << opened;
  const auto pairs = query_pairs(opened);
  // Eleven pairs also means that the provider's own endpoint brought no query with it.
  ASSERT_EQ(pairs.size(), 11u);

  auto pending = read_signin_session(stored_text(app::kAuthSigninSessionKey));
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->redirect_uri, "daziruda://callback");
  EXPECT_EQ(pending->state, value_of(pairs, "state"));
  // The address carries only the hash and the store only the verifier; hashing the stored one must
  // give the challenge that was sent, or the provider would refuse the code later.
  EXPECT_EQ(value_of(pairs, "code_challenge"), code_challenge(pending->code_verifier));
  for (const std::string& token :
       {pending->state, pending->code_verifier, value_of(pairs, "code_challenge")})
    EXPECT_TRUE(std::regex_match(token, kToken)) << token;
  EXPECT_NE(pending->state, pending->code_verifier);

  // Another sign-in draws anew and takes the place of the first.
  ASSERT_TRUE(login_oidc(*app, app_auth(), store));
  auto second = read_signin_session(stored_text(app::kAuthSigninSessionKey));
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->state, pending->state);
  EXPECT_NE(second->code_verifier, pending->code_verifier);
  // The second address carries the second state, so the stored record goes with the page opened
  // last.
  EXPECT_EQ(second->state, value_of(query_pairs(app->opened_urls()[1]), "state"));
}

TEST_F(OidcLoginTest, ABrowserThatCannotBeAskedIsTheAnswerAndTheSignInStaysPending) {
  app->fail_open_url("Operation not supported");
  auto started = login_oidc(*app, app_auth(), store);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Operation not supported");
  auto pending = read_signin_session(stored_text(app::kAuthSigninSessionKey));
  ASSERT_TRUE(pending) << pending.error();
  // The app notes the address even when told to fail, which lets the test match the state that was
  // sent with the one still stored.
  EXPECT_EQ(pending->state, value_of(query_pairs(app->opened_urls().at(0)), "state"));
}

TEST_F(OidcLoginTest, NoConfigurationOrNoStoreOpensNothing) {
  file.refuse_writes(app::kAuthSigninSessionKey);
  auto refused = login_oidc(*app, app_auth(), store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "local store: auth_signin_session refused");
  // Writes are allowed again so that the empty store at the end is not owed to the refusal in the
  // second half.
  file.allow_writes(app::kAuthSigninSessionKey);

  // A new state, because the first sign-in left its configuration in app_auth() and no fetch would
  // take place. It borrows the client and points at a loopback port where no provider is expected
  // to answer.
  AuthState unreachable;
  unreachable.http = app_auth().http;
  unreachable.oidc = testing::settings_for("https://127.0.0.1:9/.well-known/openid-configuration");
  auto no_config = login_oidc(*app, unreachable, store);
  ASSERT_FALSE(no_config);
  EXPECT_TRUE(no_config.error().starts_with(
      "OIDC discovery request failed: error sending request for url (https://127.0.0.1:9/"))
      << no_config.error();

  // Covers both failures at once: neither opened a page nor left a record.
  EXPECT_EQ(app->opened_urls().size(), 0u);
  EXPECT_EQ(stored_text(app::kAuthSigninSessionKey), "");
}

}  // namespace
}  // namespace qz::auth
