// `auth_login_oidc`: starts an OpenID Connect sign-in in the player's browser, the
// authorization-code flow with PKCE (RFC 7636, S256). It answers once the browser was asked to
// open the provider's page; the provider then sends the browser to the launcher's deep link,
// whose callback (auth/signin_callback.h) finishes the sign-in and tells the pages.
//
// In order, the first failure being the answer:
// 1. the provider's configuration (auth/oidc_client.h), whose text passes unchanged;
// 2. a state and a code verifier, 32 random bytes each in base64url without padding (43
//    characters), and the code challenge, base64url of the SHA-256 of the verifier's characters;
// 3. the address: the configuration's authorization_endpoint, read as a URL ("invalid
//    authorization_endpoint: {}" with the parser's text), with these pairs appended to its query
//    in this order: client_id, redirect_uri "daziruda://callback", response_type "code", scope,
//    state, code_challenge, code_challenge_method "S256", prompt "consent", and resource three
//    times: the game's, the chat's, the web API's;
// 4. the pending `SignInSession` (auth/signin_session.h) stored, replacing an earlier one; the
//    store's text on failure, and then nothing is opened;
// 5. the address opened in the browser (`AppHandle::open_url`); its text on failure, and the
//    pending record stays.
//
// Threads: a command task; it blocks for the discovery request and while the desktop launches the
// browser. Two sign-ins at once each store their record; the later write is the one pending.
#pragma once

#include <string>
#include <string_view>

#include "app/local_store.h"
#include "auth/account_settings.h"
#include "auth/auth_state.h"
#include "base/result.h"
#include "framework/app_handle.h"

namespace qz::auth {

Result<void> login_oidc(framework::AppHandle& app, AuthState& auth, const app::LocalStore& store);

// The S256 code challenge of a code verifier.
std::string code_challenge(std::string_view code_verifier);

// The authorization address of step 3.
Result<std::string> authorization_url(std::string_view authorization_endpoint,
                                      const OidcSettings& settings,
                                      std::string_view state,
                                      std::string_view code_challenge);

}  // namespace qz::auth
