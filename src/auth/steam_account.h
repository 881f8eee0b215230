// The Steam account signed in to the running Steam client, related to a launcher account.
//
// `steam_link_account` attaches it to the signed-in player's account. It takes the game token
// first (auth/access_token.h), so with nobody signed in it answers "SessionExpired" before Steam
// is asked anything; then the client, a fresh session ticket (on the runtime's blocking pool,
// base/runtime.h), and POSTs {"ticket": "<hex>", "token": "<game token>"} to the service's link
// endpoint (auth/steam_service.h). Any 2xx answer is success; its body is not read. Failure
// texts:
//   the getter's text, unchanged
//   "Steam is not running or not yet initialized."   no client published (auth/steam_client.h)
//   the ticket's text (auth/steam_session_ticket.h), or the runtime's when it ran no ticket
//   "Steam link request failed: {}"                   no answer: the HTTP client's text
//   "Steam link failed ({}): {}"                      another status ("403 Forbidden"), and the
//                                                     answer's body
//
// `steam_check_account` asks the service's check endpoint whether a launcher account belongs to
// it: the client, the user's SteamID (on the blocking pool), then POST {"steam_id": "<decimal>"}
// (a JSON string); the answer is what the service says. Failure texts:
//   "Steam is not running or not yet initialized.", or the runtime's text
//   "Steam check request failed: {}"                  no answer: the HTTP client's text
//   "Steam check failed ({}): {}"                     a status outside 200 to 299, and the body
//   "Invalid check response: {}"                      a 2xx body that is no
//                                                     `SteamCheckApiResponse` ("error decoding
//                                                     response body: missing field `exists`")
//
// Neither stores anything itself (the getter may renew the session).
//
// Threads: any but the blocking pool's; both block for their requests, so call them from a task.
#pragma once

#include "app/local_store.h"
#include "auth/auth_state.h"
#include "auth/steam_service.h"
#include "auth/steam_state.h"
#include "base/result.h"

namespace qz::auth {

Result<void> steam_link_account(AuthState& auth,
                                const app::LocalStore& store,
                                const SteamState& steam);

Result<SteamCheckApiResponse> steam_check_account(const SteamState& steam);

}  // namespace qz::auth
