#include "auth/account_settings.h"

#include "auth/scrambled_settings.h"  // generated when configuring (src/auth/CMakeLists.txt)

namespace qz::auth {

OidcSettings built_in_oidc_settings() {
  return {.discovery_url = Scrambled(built_in::kDiscoveryUrl),
          .client_id = Scrambled(built_in::kClientId),
          .scope = Scrambled(built_in::kScope),
          .post_logout_redirect_uri = Scrambled(built_in::kPostLogoutRedirectUri),
          .game_resource = Scrambled(built_in::kGameResource),
          .chat_resource = Scrambled(built_in::kChatResource),
          .web_api_resource = Scrambled(built_in::kWebApiResource)};
}

SteamAddresses built_in_steam_addresses() {
  return {.auth_url = Scrambled(built_in::kSteamAuthUrl),
          .link_url = Scrambled(built_in::kSteamLinkUrl),
          .check_url = Scrambled(built_in::kSteamCheckUrl)};
}

}  // namespace qz::auth
