// `auth_logout`: signs the player out. For an OpenID session holding a refresh token it first
// tells the provider, best effort: the refresh token revoked, the provider's end-session page
// opened in the browser. Then, for every kind of session, the stored session and profile are
// removed and the in-memory copies emptied (clear_session, auth/session_store.h).
//
// In order:
// 1. the session (load_session): when it cannot be read, its text is the answer and nothing else
//    happens;
// 2. an OpenID session with a refresh token, and the provider's configuration at hand (cached or
//    fetched; unavailable: no provider step):
//    a. a POST of the form client_id, token (the refresh token) to revocation_endpoint; https
//       only, following no redirect, ended after 10 s; whatever comes back is ignored;
//    b. end_session_endpoint read as a URL with client_id and post_logout_redirect_uri appended
//       to its query, opened in the browser (`AppHandle::open_url`); an endpoint that does not
//       read, or a browser that cannot be asked, is skipped;
//    no session, a Steam session, or one without a refresh token sends and opens nothing;
// 3. clear_session. A removal the store refuses is the answer (the store's text), though both
//    removals were tried and the in-memory copies are empty; otherwise null.
// The pending sign-in ("auth_signin_session") and the provider's cached configuration stay.
//
// Threads: a command task; it blocks for the requests and the browser launch. It holds
// `AuthState::renewal` from reading the session to the revocation, so the token it revokes is the
// latest, and around the clear, so a renewal in flight cannot bring the session back.
#pragma once

#include "app/local_store.h"
#include "auth/auth_state.h"
#include "base/result.h"
#include "framework/app_handle.h"

namespace qz::auth {

Result<void> logout(framework::AppHandle& app, AuthState& auth, const app::LocalStore& store);

}  // namespace qz::auth
