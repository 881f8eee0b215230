// The Steam sign-in: a session ticket from the running Steam client, exchanged at the service's
// Steam authentication endpoint for minted access tokens, which become the player's Steam
// session. And the lookup of one token in a Steam session.
//
// `steam_login` answers the new Steam session, already saved (auth/session_store.h), or a
// failure text, leaving the previous session as it was. So far it obtains the client only:
//   "Steam is not running or not yet initialized."   no client published (auth/steam_client.h)
//   "not implemented: steam_login"                   a client: the exchange is still to come
//
// `find_cached_token` gives the token of a Steam session that serves `resource`: the entry of
// its resources whose name equals `resource` byte for byte, or its userinfo token when no
// resource is named; none for an OpenID session. It does not look at the token's lapse time.
//
// Threads: any; `steam_login` blocks its caller (call it from a task), and its callers that renew
// a session hold `AuthState`'s renewal lock around it.
#pragma once

#include <optional>
#include <string_view>

#include "app/local_store.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/steam_state.h"
#include "base/result.h"

namespace qz::auth {

Result<Session> steam_login(AuthState& auth, const app::LocalStore& store, const SteamState& steam);

std::optional<CachedToken> find_cached_token(const Session& session,
                                             std::optional<std::string_view> resource);

}  // namespace qz::auth
