// The access tokens that the launcher's requests carry, for the service's resources (the game,
// the chat, the web API) and for the provider's userinfo endpoint. The resource names are the
// accounts' settings in `AuthState`; callers only say which.
//
// `get_access_token` answers a token for `resource` (nullopt: the userinfo token), or a failure
// text that callers pass on unchanged:
// - no session stored: "SessionExpired"; nothing is written.
// - an OpenID session is renewed on every call: a refresh grant to the provider's token endpoint
//   (auth/oidc_client.h), naming the resource. A rotated refresh token is saved as a new session
//   of grant version 1 before the access token is answered; an answer without one, or with the
//   same one, stores nothing. The session is cleared, and the answer is "SessionExpired", when it
//   holds no refresh token or the provider refuses the grant (400, 401). Any other failure
//   answers its own text and keeps the session: discovery's, "token request failed: {}", "token
//   request rejected ({}): {}", "invalid token response: {}". When the rotated token cannot be
//   saved the answer is the store's text and no access token is handed out, but the session in
//   memory holds the rotated token, so the next call sends it and saves again.
// - a Steam session hands out the token minted for the resource while its lapse time is more
//   than 60 s ahead of now (whole seconds since 1970, 0 before; a negative lapse time has always
//   passed). Otherwise it signs in with Steam again (auth/steam_login.h), whose failure text is
//   the answer and leaves the session as it was, and answers the new session's token for the
//   resource, whatever its lapse time, or "Steam auth returned no token for {}" with the
//   resource's name ("userinfo" for none).
// - a session that cannot be read from the store: the store's text.
//
// One renewal at a time (`AuthState::renewal`): a call that must renew waits its turn, then reads
// the session again and goes by what it finds, so it sends the refresh token the renewal before
// it saved, or takes the Steam token it minted.
//
// Threads: any thread, any number at once; it blocks for its requests, so call it from a task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/local_store.h"
#include "auth/auth_state.h"
#include "auth/steam_state.h"
#include "base/result.h"

namespace qz::auth {

// The text of a missing or lapsed sign-in; the pages ask the player to sign in again when a
// failure text contains it.
inline constexpr std::string_view kSessionExpired = "SessionExpired";

// A service resource that access tokens are minted for.
enum class Resource { kGame, kChat, kWebApi };

Result<std::string> get_access_token(AuthState& auth,
                                     const app::LocalStore& store,
                                     const SteamState& steam,
                                     std::optional<Resource> resource);

}  // namespace qz::auth
