// The Steam sign-in: a session ticket from the running Steam client, exchanged at the service's
// Steam authentication endpoint for minted access tokens, which become the player's Steam
// session. And the lookup of one token in a Steam session.
//
// `steam_login` takes a fresh session ticket from the running client (on the runtime's blocking
// pool, base/runtime.h), POSTs {"ticket": "<hex>"} to the service's Steam authentication endpoint
// (auth/steam_service.h) and turns the minted tokens into a Steam session: each token lapses at
// one `now` (AuthState's wall clock, whole seconds) plus its lifetime, stopping at the largest
// signed 64-bit value. The session is saved (auth/session_store.h), replacing the previous one
// whole, and answered. On failure the previous session, stored and in memory, stays as it was;
// the texts:
//   "Steam is not running or not yet initialized."   no client published (auth/steam_client.h)
//   the ticket's text (auth/steam_session_ticket.h), or the runtime's when it ran no ticket
//   "Steam auth request failed: {}"                   no answer: the HTTP client's text
//   "Steam authentication failed ({}): {}"            another status than 2xx ("401
//                                                     Unauthorized"), and the answer's body
//   "Invalid response from Steam auth API: {}"        a 2xx body that is no `SteamAuthResult`
//                                                     ("error decoding response body: missing
//                                                     field `userinfo`")
//   the store's text when the session cannot be saved
//
// `find_cached_token` gives the token of a Steam session that serves `resource`: the entry of
// its resources whose name equals `resource` byte for byte, or its userinfo token when no
// resource is named; none for an OpenID session. It does not look at the token's lapse time.
//
// Threads: any but the blocking pool's; `steam_login` blocks its caller (call it from a task), and
// its callers hold `AuthState`'s renewal lock around it: the token getter when it renews, the
// sign-in command when it signs in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/local_store.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/steam_service.h"
#include "auth/steam_state.h"
#include "base/result.h"

namespace qz::auth {

Result<Session> steam_login(AuthState& auth, const app::LocalStore& store, const SteamState& steam);

// The Steam session that the tokens of one sign-in make, each lapsing `now` (0 or more) plus its
// lifetime, or at the largest signed 64-bit value when that sum would pass it.
Session steam_session_from(SteamAuthResult minted, int64_t now);

std::optional<CachedToken> find_cached_token(const Session& session,
                                             std::optional<std::string_view> resource);

}  // namespace qz::auth
