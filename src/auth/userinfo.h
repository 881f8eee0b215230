// The signed-in player's profile from the provider's userinfo endpoint.
//
// `fetch_userinfo` asks for a fresh profile with the userinfo token (auth/access_token.h) at the
// endpoint the provider's configuration names (auth/oidc_client.h), for a Steam session too: GET,
// https only, following no redirect, with "Authorization: Bearer <token>". The profile is then
// kept: stored sealed under "auth_profile" (a failed write is dropped), and put in the profile
// slot of `AuthState`. Failure texts, nothing kept:
//   the getter's text ("SessionExpired", ...) and discovery's text, unchanged
//   "userinfo request failed: {}"    no answer: the HTTP client's text
//   "userinfo fetch failed: {}"      a status outside 200 to 299 ("401 Unauthorized")
//   "invalid userinfo response: {}"  a body that is not a `UserProfile` ("error decoding response
//                                    body: missing field `sub`")
// `get_user_profile` answers the profile slot's profile, else `fetch_userinfo`; it never reads
// the stored profile (load_user_profile in auth/user_profile.h does).
//
// Threads: any, at once; both block for their requests, so call them from a task. The profile
// slot's lock is held only to copy the profile in or out; of two fetches at once, the later
// write wins in the store and in the slot alike.
#pragma once

#include "app/local_store.h"
#include "auth/auth_state.h"
#include "auth/steam_state.h"
#include "auth/user_profile.h"
#include "base/result.h"

namespace qz::auth {

Result<UserProfile> fetch_userinfo(AuthState& auth,
                                   const app::LocalStore& store,
                                   const SteamState& steam);
Result<UserProfile> get_user_profile(AuthState& auth,
                                     const app::LocalStore& store,
                                     const SteamState& steam);

}  // namespace qz::auth
