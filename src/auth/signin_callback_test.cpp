/*
 * Drives sign-in callbacks end to end against a test provider and a real store, and judges them by
 * the events sent, the stored records and the requests the provider saw. Some tests plant a
 * pending record by hand; others start a real sign-in and follow the provider's pages to obtain a
 * genuine callback address. Most call `handle_signin_callback` directly, so its event is there on
 * return. The double delivery test goes through the hook and a runtime, so it has to wait for its
 * events.
 */
#include "auth/signin_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/sealed_partition.h"
#include "auth/access_token.h"
#include "auth/accounts_test_fixture.h"
#include "auth/oidc_login.h"
#include "auth/session_store.h"
#include "testing/child.h"

namespace qz::auth {
namespace {

using nlohmann::json;

// A sign-in event: its name and payload.
using Outcome = std::pair<std::string, json>;
Outcome success(const json& profile) {
  return {"login-success", profile};
}
Outcome error(const std::string& text) {
  return {"login-error", text};
}

// Adds sign-in helpers to the accounts fixture, which supplies the app, the store and the provider
// used here.
class SigninCallbackTest : public testing::AppProviderTest {
 protected:
  // The sign-in events so far, in order.
  std::vector<Outcome> outcomes() const {
    // Other events of the app are skipped, so tests can compare the whole list.
    std::vector<Outcome> out;
    for (const auto& sent : app->events())
      if (sent.event == "login-success" || sent.event == "login-error")
        out.emplace_back(sent.event, sent.payload);
    return out;
  }
  // Waits up to 30 seconds for `count` events. A timeout marks the test as failed but still
  // returns what came, so the comparison that follows shows what is missing.
  std::vector<Outcome> wait_outcomes(size_t count) const {
    EXPECT_TRUE(
        test::eventually([&] { return outcomes().size() >= count; }, std::chrono::seconds(30)));
    return outcomes();
  }
  // Starts a sign-in and goes through the provider's pages as the player's browser; answers the
  // address the provider sends the browser back to.
  std::string sign_in_at_provider() {
    // `login_oidc` stores the pending record and opens the provider's address, which is why the
    // last opened address is the one to follow.
    EXPECT_TRUE(login_oidc(*app, app_auth(), store));
    test::TestBrowser browser(*ca_);
    test::TestBrowser::Page back = browser.open(app->opened_urls().back());
    // The provider's last answer is a redirect to the deep link, which the test browser reports
    // instead of following.
    EXPECT_EQ(back.status, 303) << back.body;
    EXPECT_TRUE(back.url.starts_with("daziruda://callback")) << back.url;
    return back.url;
  }
  // How many codes the provider's token endpoint was asked to redeem so far.
  size_t codes_redeemed() const {
    size_t count = 0;
    // Each comparison adds 0 or 1. The address is tested first, so the body is read as a string
    // only for token requests. The prefix relies on `grant_type` being the first form field and
    // leaves out other grants.
    for (const json& request : provider_->requests())
      count += request["url"] == "/token" &&
               request["body"].get<std::string>().starts_with("grant_type=authorization_code&");
    return count;
  }
  void put_pending(const SignInSession& pending) {
    put(app::kAuthSigninSessionKey, write_signin_session(pending));
  }
};

TEST_F(SigninCallbackTest, EveryCheckEndsInItsTextAndKeepsTheSignInPending) {
  // All cases are checked against this one record, so each address differs from a good callback in
  // the detail it tests.
  const SignInSession pending{"daziruda://callback", "S-state", "verifier"};
  struct Case {
    std::string url;
    std::string text;
  };
  const std::string cb = "daziruda://callback";
  // The prefix is compared byte for byte, so capitals fail, while `extra/` after it passes. `%53`
  // decodes to S and the last `state` counts, so those cases get as far as the missing code. An
  // empty `error=` still counts as an error and wins over the code. The description `+%0A` decodes
  // to a blank and a line feed, which are trimmed away. A code after `#` belongs to the fragment,
  // not to the query.
  const std::vector<Case> cases = {
      {"daziruda://call", "callback redirect_uri mismatch"},
      {"daziruda://callbacq?state=S-state&code=c", "callback redirect_uri mismatch"},
      {"DAZIRUDA://callback?state=S-state&code=c", "callback redirect_uri mismatch"},
      {cb + ":99999?state=S-state&code=c",
       "invalid callback uri: Port number was not a decimal number between 0 and 65535"},
      {cb + "?state=S-state&code=a b", "invalid callback uri: Bad query"},
      // An error is shown only with the pending sign-in's state: without it, it is a forgery.
      {cb + "?error=access_denied", "missing state in callback"},
      {cb + "?error=access_denied&state=other&code=c", "callback state mismatch"},
      {cb + "?code=c&state=S-stat", "callback state mismatch"},
      {cb + "?state=S-state&error=access_denied&error_description=End-User+aborted%20it",
       "authorization error: access_denied End-User aborted it"},
      {cb + "?error=access_denied&state=S-state", "authorization error: access_denied"},
      {cb + "?state=S-state&error=e&error_description=+%0A", "authorization error: e"},
      {cb + "?state=S-state&code=c&error=", "authorization error:"},
      {cb + "?state=S-state", "missing code in callback"},
      {cb + "?state=%53-state", "missing code in callback"},
      {cb + "?state=x&state=S-state", "missing code in callback"},
      {cb + "extra/?state=S-state#code=c", "missing code in callback"},
  };
  const size_t requests_before = provider_->requests().size();
  size_t events = 0;
  for (const Case& c : cases) {
    put_pending(pending);
    const std::string before = file.stored_hex(app::kAuthSigninSessionKey);
    handle_signin_callback(*app, c.url);
    // Each call must add exactly one event. The assertion also protects `back()` below from an
    // empty list.
    ASSERT_EQ(outcomes().size(), ++events) << c.url;
    EXPECT_EQ(outcomes().back(), error(c.text)) << c.url;
    // Unchanged stored bytes show that a failed check neither removes nor rewrites the record.
    EXPECT_EQ(file.stored_hex(app::kAuthSigninSessionKey), before) << c.url;
  }
  // These failures all come before the provider's configuration is fetched, so no request may have
  // been made.
  EXPECT_EQ(provider_->requests().size(), requests_before);
}

TEST_F(SigninCallbackTest, ARecordThatIsMissingOrUnreadableEndsTheCallback) {
  const std::string url = "daziruda://callback?state=s&code=c";
  handle_signin_callback(*app, url);
  // Valid JSON without `redirect_uri`: the record decrypts, and then the reader refuses it.
  put(app::kAuthSigninSessionKey, R"({"state":"s","code_verifier":"v"})");
  handle_signin_callback(*app, url);
  // Five raw bytes put straight into the partition, without sealing, so opening the record fails
  // before any JSON is read.
  ASSERT_TRUE(store.auth.partition.put(kv::bytes_of(app::kAuthSigninSessionKey), kv::Bytes(5, 1)));
  handle_signin_callback(*app, url);
  // A second app with no registered states. It records its own events, so its failure is checked
  // apart from the three above.
  auto before_setup = framework::TestApp::create();
  handle_signin_callback(*before_setup, url);
  EXPECT_EQ(outcomes(),
            (std::vector{error("sign-in session not found"), error("missing field `redirect_uri`"),
                         error("stored value is too short to be a valid ciphertext")}));
  EXPECT_EQ(app::testing::payloads(*before_setup, "login-error"),
            std::vector<json>{"sign-in callback arrived before the launcher was ready"});
}

// Had both deliveries redeemed the code, the provider would have ended the grant.
TEST_F(SigninCallbackTest, TwoDeliveriesOfOneCallbackRedeemItOnce) {
  const json profile = {{"sub", "player-2"},
                        {"name", "Player Two"},
                        {"username", "two"},
                        {"custom_data", {{"patcher", {{"channels", json::array()}}}}}};
  provider_->set_account(profile);
  const std::string back = sign_in_at_provider();
  // Taken after the provider's pages and before the callbacks, so the later difference counts only
  // what the callbacks redeemed.
  const size_t redeemed = codes_redeemed();
  // With four workers the two callbacks could overlap; the hook's sequence is what keeps them
  // apart. The runtime is declared before the hook and so is destroyed after it, as the hook
  // requires.
  Runtime runtime({.workers = 4});
  const app::SigninHook hook = signin_callback_hook(app, runtime);
  app::on_second_instance(*app, {"/opt/quor/launcher", back}, "/", hook);
  app::on_second_instance(*app, {"/opt/quor/launcher", back}, "/", hook);
  // The first delivery removes the pending record before it saves the session, so the second finds
  // none and stops before any request.
  EXPECT_EQ(wait_outcomes(2), (std::vector{success(profile), error("sign-in session not found")}));
  EXPECT_EQ(codes_redeemed(), redeemed + 1);
  EXPECT_EQ(stored_text(app::kAuthSigninSessionKey), "");

  // Getting tokens from the saved session shows that the grant is still alive after the second
  // delivery.
  for (int i = 0; i < 2; ++i) {
    auto token = get_access_token(app_auth(), store, steam, Resource::kChat);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(test::jwt_claims(*token)["aud"], provider_->options().chat_resource);
  }
}

TEST_F(SigninCallbackTest, TheProvidersDenialIsShownAndTheSignInStaysPending) {
  // Makes the provider's pages refuse consent. The address that comes back still carries the right
  // state, so the denial itself is shown and not a state mismatch. Consent is switched back on
  // once the address is in hand.
  provider_->set_interactions_consent(false);
  const std::string back = sign_in_at_provider();
  provider_->set_interactions_consent(true);
  const std::string before = file.stored_hex(app::kAuthSigninSessionKey);
  handle_signin_callback(*app, back);
  EXPECT_EQ(outcomes(),
            std::vector{error("authorization error: access_denied End-User aborted interaction")});
  EXPECT_EQ(file.stored_hex(app::kAuthSigninSessionKey), before);
}

TEST_F(SigninCallbackTest, ACodeRedeemedWithAnotherVerifierIsRefused) {
  const std::string back = sign_in_at_provider();
  auto pending = read_signin_session(stored_text(app::kAuthSigninSessionKey));
  ASSERT_TRUE(pending) << pending.error();
  // 43 characters is the shortest verifier PKCE allows, so this one is well formed and fails only
  // because it does not match the challenge sent at the start.
  pending->code_verifier = std::string(43, 'A');
  put_pending(*pending);
  handle_signin_callback(*app, back);
  EXPECT_EQ(outcomes(), std::vector{error("token request rejected (400 Bad Request): "
                                          R"({"error":"invalid_grant",)"
                                          R"("error_description":"grant request is invalid"})")});
  // The refusal comes before the record is removed and before any session is saved, so the pending
  // sign-in is intact and the session key is empty.
  EXPECT_EQ(stored_text(app::kAuthSigninSessionKey), write_signin_session(*pending));
  EXPECT_EQ(stored_text(app::kAuthSessionKey), "");
}

}  // namespace
}  // namespace qz::auth
