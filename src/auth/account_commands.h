// The accounts' commands, registered into a command table. So far:
// - `auth_login_oidc`: starts an OpenID sign-in in the browser (auth/oidc_login.h); null.
// - `auth_logout`: signs out (auth/oidc_logout.h); null.
// - `auth_status`: null when no session is stored (nothing is sent); else the provider's fresh
//   profile (auth/userinfo.h), else the profile kept from before (load_user_profile), else null.
//   Fails only with the store's text when the session cannot be read.
// - `auth_chat_token`, `auth_game_token`: an access token for the chat or the game
//   (auth/access_token.h) as a JSON string, or the getter's failure text ("SessionExpired").
//
// Steam:
// - `auth_login_steam`: signs in with Steam (auth/steam_login.h), holding the renewal lock
//   meanwhile, then answers the new account's profile, fetched from the provider
//   (auth/userinfo.h); or the failure text of either.
// - `steam_link_account`: null once the service has linked the Steam account to the signed-in
//   one (auth/steam_account.h), or the failure text.
// - `steam_check_account`: {"exists": boolean, "steam_name": text or null} as the service
//   answered, or the failure text.
#pragma once

#include "app/command_table.h"

namespace qz::auth {

void register_account_commands(app::CommandTable& table);

}  // namespace qz::auth
