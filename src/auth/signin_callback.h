// The end of an OpenID sign-in. The provider sends the player's browser to the deep link
// "daziruda://callback?code=...&state=...", the desktop starts a second launcher with that
// address, and the running launcher (app/second_instance.h) hands it here. The callback checks
// it against the pending `SignInSession` (auth/signin_session.h), redeems the code, saves the new
// session, fetches the profile and tells the pages with exactly one event:
//   "login-success"   the profile as a JSON object (serialize_user_profile)
//   "login-error"     the first failure's text as a JSON string
//
// `handle_signin_callback`, in order:
// 1. the pending record under "auth_signin_session": the store's text when it cannot be read,
//    "sign-in session not found" when there is none; the JSON reader's text when it does not read;
// 2. `check_callback` below;
// 3. the provider's configuration, then the code redeemed at its token endpoint with the stored
//    verifier and redirect URI (auth/oidc_client.h): their texts unchanged ("token request
//    rejected (400 Bad Request): ...");
// 4. the pending record removed (a failure is ignored): from here on the same address finds none;
// 5. the session saved, an OpenID session of grant version 1 holding the answer's refresh token
//    (none when it has none): the store's text;
// 6. the profile (auth/userinfo.h): its text.
// Every failure before step 4 leaves the record, so a later callback of the same sign-in can
// still finish it. A callback that comes before the launcher has registered its states ends with
// "sign-in callback arrived before the launcher was ready".
//
// `check_callback` checks the address against the pending record and gives the code to redeem:
//   "callback redirect_uri mismatch"      the address does not begin with the stored redirect URI
//                                         (a prefix test, byte for byte)
//   "invalid callback uri: {}"            the URL parser's text (base/url.h; never the address)
//   then the query's last `code`, `state`, `error` and `error_description` (base/url.h decodes)
//   "missing state in callback"           no state
//   "callback state mismatch"             a state other than the stored one
//   "authorization error: {} {}"          the provider's `error` and `error_description`, trimmed
//                                         (with no description, no blank at the end)
//   "missing code in callback"            no code
// The state is checked before an error is shown: an error without the pending sign-in's state
// is a forgery and is reported as one.
//
// Threads: `handle_signin_callback` blocks for its requests; run it as a task. Callbacks are
// handled one at a time, each whole, on the sequence of `signin_callback_hook`, in the order they
// came. Around the session save it holds `AuthState::renewal`, so a token renewal in flight
// cannot undo the new session.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/second_instance.h"
#include "auth/signin_session.h"
#include "base/result.h"
#include "base/runtime.h"
#include "framework/app_handle.h"

namespace qz::auth {

Result<std::string> check_callback(const SignInSession& pending, std::string_view url);

void handle_signin_callback(framework::AppHandle& app, std::string_view url);

// The hook of on_second_instance: each address goes to `handle_signin_callback` on one sequence
// of `runtime`, which must outlive the hook.
app::SigninHook signin_callback_hook(std::shared_ptr<framework::AppHandle> app, Runtime& runtime);

}  // namespace qz::auth
