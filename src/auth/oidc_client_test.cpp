/*
 * Drives the discovery fetch and the token request over real connections to local peers and
 * compares whole failure texts, so a changed word anywhere in them shows. One fixture shares a web
 * server with fixed files and status routes among its tests, for answers a proper provider would
 * not give. The other starts an OpenID provider for each test, for grants that are really honoured
 * or refused. The fetched configuration lives in the AuthState passed in, so tests that count
 * fetches or expect nothing kept depend on starting from a fresh one.
 */
#include "auth/oidc_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "auth/test_oidc_provider.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::auth {
namespace {

using nlohmann::json;
using test::client_trusting;
using test::jwt_claims;
using test::TestCa;
using test::TestOidcProvider;
using test::TestWebServer;
namespace fs = std::filesystem;

// The client id the settings reveal and the provider is set up with. The tests look for it at the
// end of the form body and in the access token's client_id claim, so the two sides must agree on
// it.
constexpr std::string_view kClientId = "quor-launcher-testing";

// Fills just the two settings these requests need: the discovery address for fetch_oidc_config and
// the client id for request_token. The others stay as default-constructed, so a test that needs a
// scope or a resource must set it itself.
std::shared_ptr<const OidcSettings> client_settings_for(const std::string& discovery_url) {
  auto settings = std::make_shared<OidcSettings>();
  settings->discovery_url = Scrambled::of(discovery_url);
  settings->client_id = Scrambled::of(kClientId);
  return settings;
}

// With revocation false the provider's discovery document has no revocation_endpoint, which
// fetch_oidc_config must refuse.
test::OidcProviderOptions provider_options(bool revocation = true) {
  test::OidcProviderOptions options;
  options.client_id = kClientId;
  options.revocation = revocation;
  return options;
}

// The refresh grant's pairs for `refresh_token`, with a resource when one is named.
std::vector<FormPair> refresh_grant(const std::string& refresh_token,
                                    const std::optional<std::string>& resource = std::nullopt) {
  // The order matters, because tests compare the posted body as one string: grant_type,
  // refresh_token, then resource if there is one. The client id is left out since request_token
  // appends it.
  std::vector<FormPair> pairs = {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}};
  if (resource)
    pairs.emplace_back("resource", *resource);
  return pairs;
}

// Answers from tests/peers/web/https_server.mjs: its routes, and files of its root.
class OidcCannedTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one certificate authority and one server.
  // That works because they only read the files; what a fetch keeps goes into each test's own
  // AuthState.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new TestCa(TestCa::create(dir_->path()));
    fs::path root = dir_->path() / "root";
    fs::create_directories(root);
    // Each file is one answer to be read or refused. The duplicate-token-endpoint document repeats
    // the member with the same value, so a refusal there is about the repetition and not about two
    // values in conflict. The http-userinfo document is complete and has a single plain http
    // endpoint, so the https rule alone can refuse it.
    const std::map<std::string, std::string> files = {
        {"discovery.json",
         R"({"issuer":"https://x.invalid","authorization_endpoint":"https://x.invalid/auth",)"
         R"("token_endpoint":"https://x.invalid/token","userinfo_endpoint":"https://x.invalid/me",)"
         R"("end_session_endpoint":"https://x.invalid/end","jwks_uri":"https://x.invalid/jwks",)"
         R"("revocation_endpoint":"https://x.invalid/revoke","scopes_supported":["openid"]})"},
        {"http-userinfo.json",
         R"({"authorization_endpoint":"https://x.invalid/auth","token_endpoint":"https://x.invalid/token",)"
         R"("userinfo_endpoint":"http://x.invalid/me","end_session_endpoint":"https://x.invalid/end",)"
         R"("revocation_endpoint":"https://x.invalid/revoke"})"},
        {"duplicate-token-endpoint.json",
         R"({"authorization_endpoint":"https://x.invalid/auth","token_endpoint":"https://x.invalid/t",)"
         R"("userinfo_endpoint":"https://x.invalid/me","end_session_endpoint":"https://x.invalid/end",)"
         R"("revocation_endpoint":"https://x.invalid/revoke","token_endpoint":"https://x.invalid/t"})"},
        {"page.html", "<!doctype html><title>Sign in</title>"},
        {"null-refresh.json", R"({"access_token":"at-1","refresh_token":null,"expires_in":60})"},
        {"no-refresh.json", R"({"token_type":"Bearer","access_token":"at-2"})"},
        {"with-refresh.json", R"({"access_token":"at-3","refresh_token":"rt-3"})"},
        {"repeated-access.json", R"({"access_token":"a","access_token":"b"})"},
    };
    // The stream is a temporary, destroyed at the end of the statement, so each file is flushed
    // and closed before the server starts on the folder. Binary mode keeps the bytes as written
    // here.
    for (const auto& [name, body] : files)
      std::ofstream(root / name, std::ios::binary) << body;
    server_ = new TestWebServer(root, *ca_);
  }
  // Reverse order of creation: the server goes before the authority it was given and before the
  // folder that holds its root.
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete dir_;
  }

  // Gives a new state on each call, with no configuration kept yet, and a client that accepts the
  // shared server's certificate. Call it after SetUpTestSuite, which sets ca_.
  static AuthState auth_for(const std::string& discovery_url) {
    AuthState auth;
    auth.http = client_trusting(ca_);
    auth.oidc = client_settings_for(discovery_url);
    return auth;
  }

  // Pointers, because the objects can be built only once the suite starts: the authority needs the
  // folder's path, and the server needs both.
  static inline TempDir* dir_ = nullptr;
  static inline TestCa* ca_ = nullptr;
  static inline TestWebServer* server_ = nullptr;
};

TEST_F(OidcCannedTest, DiscoveryFailuresAreNamedAndNothingIsKept) {
  struct Case {
    std::string url;
    std::string text;
  };
  const std::string https_404 = server_->https_url("/status/404");
  const std::string https_503 = server_->https_url("/status/503");
  // The same server without TLS, and a file that would read well over https. Only the scheme can
  // make this request fail.
  const std::string plain = server_->http_url("/discovery.json");
  const std::vector<Case> cases = {
      {https_404, "OIDC discovery failed: HTTP status client error (404 Not Found) for url (" +
                      https_404 + ")"},
      {https_503,
       "OIDC discovery failed: HTTP status server error (503 Service Unavailable) for "
       "url (" +
           https_503 + ")"},
      {server_->https_url("/status/204"),
       "Invalid OIDC discovery document: error decoding response body: EOF while parsing a value "
       "at line 1 column 0"},
      {server_->https_url("/page.html"),
       "Invalid OIDC discovery document: error decoding response body: expected value at line 1 "
       "column 1"},
      {server_->https_url("/duplicate-token-endpoint.json"),
       "Invalid OIDC discovery document: error decoding response body: duplicate field "
       "`token_endpoint`"},
      {server_->https_url("/http-userinfo.json"),
       "Invalid OIDC discovery document: `userinfo_endpoint` is not an https URL"},
      {plain, "OIDC discovery request failed: error sending request for url (" + plain +
                  "): the address is not https"},
  };
  // Each address gets a new state and two calls. The second call must give the same text again,
  // and the kept configuration must still be null after each, so a failure leaves nothing behind
  // that changes the next answer.
  for (const Case& c : cases) {
    AuthState auth = auth_for(c.url);
    for (int call = 0; call < 2; ++call) {
      auto config = fetch_oidc_config(auth);
      ASSERT_FALSE(config) << c.url;
      EXPECT_EQ(config.error(), c.text);
      EXPECT_EQ(auth.oidc_config.get(), nullptr);
    }
  }
}

// The served document also has issuer, jwks_uri and scopes_supported. They must be passed over, in
// contrast to a repeated member, which is an error.
TEST_F(OidcCannedTest, ADocumentWithFurtherMembersIsKept) {
  AuthState auth = auth_for(server_->https_url("/discovery.json"));
  const OidcConfig expected{"https://x.invalid/auth", "https://x.invalid/token",
                            "https://x.invalid/me", "https://x.invalid/end",
                            "https://x.invalid/revoke"};
  EXPECT_EQ(fetch_oidc_config(auth), expected);
  // An ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(auth.oidc_config.get(), nullptr);
  EXPECT_EQ(*auth.oidc_config.get(), expected);
}

// The token-echo route returns the posted body as the access token, which lets the test read the
// exact bytes sent. The value is chosen for its escapes: the space becomes +, the slash %2F, the
// plus %2B, the tilde %7E, and the two UTF-8 bytes of the accented letter %C3%A9.
TEST_F(OidcCannedTest, TheFormBodyIsTheCallersPairsThenTheClientId) {
  // The endpoint is an argument of request_token, so the discovery address is never asked for; the
  // state serves for its client and client id.
  AuthState auth = auth_for("https://unused.invalid");
  auto answer = request_token(auth, server_->https_url("/token-echo"),
                              {{"grant_type", "refresh_token"},
                               {"refresh_token", "a b/c+d~\xC3\xA9"},
                               {"resource", "https://game.quorzunt.invalid/api/session"}});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->access_token,
            "grant_type=refresh_token&refresh_token=a+b%2Fc%2Bd%7E%C3%A9"
            "&resource=https%3A%2F%2Fgame.quorzunt.invalid%2Fapi%2Fsession"
            "&client_id=quor-launcher-testing");
}

// Runs one refresh grant against many answers. A null refresh_token and an absent one must both
// read as nullopt, while a missing or repeated access_token is an error.
TEST_F(OidcCannedTest, TokenAnswersAndTheirFailures) {
  struct Case {
    std::string endpoint;
    // The answer's tokens, or the failure's text and flag.
    std::optional<TokenResponse> tokens;
    // Unused by rows that expect tokens.
    std::string text{};
    // Rows that leave this out expect the session to be kept. Only the 400 and 401 rows set it to
    // false: a 404, a 503, a redirect or an unreadable 2xx body says nothing about the grant
    // itself.
    bool keep_session = true;
  };
  // Needs no capture, as server_ is a static member.
  auto url = [](const std::string& path) { return server_->https_url(path); };
  const std::string plain = server_->http_url("/with-refresh.json");
  const std::vector<Case> cases = {
      {url("/with-refresh.json"), TokenResponse{"at-3", "rt-3"}},
      {url("/null-refresh.json"), TokenResponse{"at-1", std::nullopt}},
      {url("/no-refresh.json"), TokenResponse{"at-2", std::nullopt}},
      {url("/status/400"), std::nullopt, "token request rejected (400 Bad Request): status 400",
       false},
      {url("/status/401"), std::nullopt, "token request rejected (401 Unauthorized): status 401",
       false},
      {url("/status/404"), std::nullopt, "token request rejected (404 Not Found): status 404"},
      {url("/status/503"), std::nullopt,
       "token request rejected (503 Service Unavailable): status 503"},
      {url("/status/599"), std::nullopt,
       "token request rejected (599 <unknown status code>): status 599"},
      // A redirect is not followed: the grant would go to another address.
      {url("/redirect-to?code=302&to=/with-refresh.json"), std::nullopt,
       "token request rejected (302 Found): moved"},
      // The body of a refusal as text, whatever its bytes.
      {url("/status/400?hex=6261640a"
           "ff"
           "21"),
       std::nullopt, "token request rejected (400 Bad Request): bad\n\xEF\xBF\xBD!", false},
      {url("/status/204"), std::nullopt,
       "invalid token response: error decoding response body: EOF while parsing a value at line 1 "
       "column 0"},
      {url("/page.html"), std::nullopt,
       "invalid token response: error decoding response body: expected value at line 1 column 1"},
      {url("/repeated-access.json"), std::nullopt,
       "invalid token response: error decoding response body: duplicate field `access_token`"},
      {url("/discovery.json"), std::nullopt,
       "invalid token response: error decoding response body: missing field `access_token`"},
      {plain, std::nullopt,
       "token request failed: error sending request for url (" + plain +
           "): the address is not https"},
  };
  // One state serves all the rows, because request_token takes it as const and so no row can
  // affect the next through it.
  AuthState auth = auth_for("https://unused.invalid");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto answer = request_token(auth, c.endpoint, refresh_grant("rt-0"));
    if (c.tokens) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(answer->access_token, c.tokens->access_token);
      EXPECT_EQ(answer->refresh_token, c.tokens->refresh_token);
      // Rows with tokens end here; the checks below call error(), which is valid only for a failed
      // answer.
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, c.text);
    EXPECT_EQ(answer.error().keep_session, c.keep_session);
  }
}

// No answer at all is not a refusal of the grant, so the session must survive it.
TEST_F(OidcCannedTest, AClosedPortIsAFailedRequestThatKeepsTheSession) {
  AuthState auth = auth_for("https://unused.invalid");
  // The port is free when asked for, and nothing in this test listens on it, so the connection is
  // refused.
  const uint16_t port = test::free_port();
  const std::string endpoint = fmt::format("https://127.0.0.1:{}/token", port);
  auto answer = request_token(auth, endpoint, refresh_grant("rt-0"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().keep_session);
  EXPECT_TRUE(std::regex_match(
      answer.error().text,
      std::regex(fmt::format(R"(token request failed: error sending request for url \({}\): )"
                             R"(Failed to connect to 127\.0\.0\.1 port {} after \d+ ms: )"
                             R"(Couldn't connect to server)",
                             std::regex_replace(endpoint, std::regex(R"([.])"), R"(\.)"), port))))
      << answer.error().text;
}

// Against a real OpenID provider (tests/peers/oidc).
class OidcProviderTest : public ::testing::Test {
 protected:
  // The provider is started anew for each test, so its request log begins empty and the counts
  // below are exact.
  void SetUp() override {
    ca_.emplace(TestCa::create(dir_.path()));
    provider_.emplace(*ca_, provider_options());
    auth_.http = client_trusting(&*ca_);
    auth_.oidc = provider_->settings();
  }

  // Declaration order is also the order of dependence. Members are destroyed from the last to the
  // first, so the state and the provider go before the authority, and the folder goes last. The
  // optionals let SetUp build what needs the folder's path.
  TempDir dir_;
  std::optional<TestCa> ca_;
  std::optional<TestOidcProvider> provider_;
  AuthState auth_;
};

// The second call must be answered from auth_ alone. The total of one request also shows that the
// fetch asks the provider for nothing beyond the discovery document.
TEST_F(OidcProviderTest, FetchesTheFiveEndpointsOnceAProcess) {
  const std::string issuer = provider_->issuer();
  const OidcConfig expected{issuer + "/auth", issuer + "/token", issuer + "/me",
                            issuer + "/session/end", issuer + "/token/revocation"};
  EXPECT_EQ(fetch_oidc_config(auth_), expected);
  EXPECT_EQ(fetch_oidc_config(auth_), expected);
  EXPECT_EQ(provider_->requests_to("/.well-known/openid-configuration"), 1u);
  EXPECT_EQ(provider_->requests().size(), 1u);
}

TEST_F(OidcProviderTest, ADocumentWithoutRevocationIsRefusedAndNotKept) {
  // A second provider under the same authority, so the client already in auth_ trusts it as well
  // and can be reused.
  TestOidcProvider bare(*ca_, provider_options(/*revocation=*/false));
  AuthState auth;
  auth.http = auth_.http;
  auth.oidc = bare.settings();
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(fetch_oidc_config(auth),
              fail("Invalid OIDC discovery document: error decoding response body: missing field "
                   "`revocation_endpoint`"));
    EXPECT_EQ(auth.oidc_config.get(), nullptr);
  }
  // Two calls, two requests: the refused document was not remembered, so the second call asked
  // again.
  EXPECT_EQ(bare.requests_to("/.well-known/openid-configuration"), 2u);
}

TEST_F(OidcProviderTest, ARefreshGrantRotatesTheTokenAndTheUsedOneIsRefused) {
  auto config = fetch_oidc_config(auth_);
  ASSERT_TRUE(config) << config.error();
  // The resource asked for in the grant becomes the audience of the access token, checked below.
  const std::string game = provider_->options().game_resource;
  const std::string minted = provider_->mint_refresh_token();

  // From here on the minted token is spent, and the provider's replacement comes back in the
  // answer.
  auto answer = request_token(auth_, config->token_endpoint, refresh_grant(minted, game));
  ASSERT_TRUE(answer) << answer.error().text;
  ASSERT_TRUE(answer->refresh_token.has_value());
  EXPECT_NE(*answer->refresh_token, minted);
  json claims = jwt_claims(answer->access_token);
  EXPECT_EQ(claims["aud"], game);
  EXPECT_EQ(claims["client_id"], kClientId);
  EXPECT_EQ(claims["sub"], "player-1");

  // What the provider received: the grant's pairs, then the client id.
  json token_request = provider_->requests().back();
  EXPECT_EQ(token_request["method"], "POST");
  // The minted token is placed here unescaped, which holds as long as it is made of characters
  // that form encoding leaves alone.
  EXPECT_EQ(token_request["body"],
            "grant_type=refresh_token&refresh_token=" + minted +
                "&resource=https%3A%2F%2Fgame.quorzunt.invalid%2Fapi%2Fsession&client_id=" +
                std::string(kClientId));

  // The rotated token works; the used one is refused, with the provider's own words.
  auto rotated =
      request_token(auth_, config->token_endpoint, refresh_grant(*answer->refresh_token));
  ASSERT_TRUE(rotated) << rotated.error().text;
  // The same call as the first but with the used token and no resource. The 400 makes keep_session
  // false, telling the caller to give the session up.
  auto reused = request_token(auth_, config->token_endpoint, refresh_grant(minted));
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().text,
            R"(token request rejected (400 Bad Request): {"error":"invalid_grant",)"
            R"("error_description":"grant request is invalid"})");
  EXPECT_FALSE(reused.error().keep_session);
}

// A certificate that does not verify counts as no answer, so the text is the one for a failed
// request and no configuration is kept.
TEST_F(OidcProviderTest, WithoutTheTestCaTheProviderIsNotTrusted) {
  auth_.http = client_trusting(nullptr);
  EXPECT_EQ(fetch_oidc_config(auth_),
            fail("OIDC discovery request failed: error sending request for url (" +
                 provider_->discovery_url() +
                 "): SSL certificate problem: unable to get local issuer certificate"));
  EXPECT_EQ(auth_.oidc_config.get(), nullptr);
}

}  // namespace
}  // namespace qz::auth
