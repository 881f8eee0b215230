// The accounts' build settings: where the OpenID provider and the service's Steam sign-in are,
// and what the launcher asks them for. Every value is kept scrambled (base/scrambled.h) and is
// revealed only for the request that uses it. The accounts' set-up puts the built-in values into
// `AuthState` (OpenID) and `SteamState` (Steam); tests put their own there instead.
#pragma once

#include "base/scrambled.h"

namespace qz::auth {

struct OidcSettings {
  // The provider's discovery document, an https address.
  Scrambled discovery_url;
  // Sent as "client_id" with every authorization and token request.
  Scrambled client_id;
  // The scope asked for at sign-in; holds "openid" and "offline_access".
  Scrambled scope;
  // The https page the provider shows after sign-out.
  Scrambled post_logout_redirect_uri;
  // The resource names of the access tokens for the game, the chat and the web API.
  Scrambled game_resource;
  Scrambled chat_resource;
  Scrambled web_api_resource;
};

// The service's Steam endpoints (POST with a JSON body, https).
struct SteamAddresses {
  Scrambled auth_url;
  Scrambled link_url;
  Scrambled check_url;
};

// The values this launcher was built with (cmake/settings.cmake).
OidcSettings built_in_oidc_settings();
SteamAddresses built_in_steam_addresses();

}  // namespace qz::auth
