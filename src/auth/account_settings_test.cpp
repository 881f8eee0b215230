#include "auth/account_settings.h"

#include <gtest/gtest.h>

namespace qz::auth {
namespace {

// The built-in values reveal to the build settings they came from (cmake/settings.cmake); the
// test "scrambled_settings" checks that none of them stands in the launcher as plain text.
TEST(AccountSettings, BuiltInValuesRevealToTheBuildSettings) {
  OidcSettings oidc = built_in_oidc_settings();
  EXPECT_EQ(oidc.discovery_url.reveal().str(), QZ_OIDC_DISCOVERY_URL);
  EXPECT_EQ(oidc.client_id.reveal().str(), QZ_OIDC_CLIENT_ID);
  EXPECT_EQ(oidc.scope.reveal().str(), QZ_OIDC_SCOPE);
  EXPECT_EQ(oidc.post_logout_redirect_uri.reveal().str(), QZ_OIDC_POST_LOGOUT_URL);
  EXPECT_EQ(oidc.game_resource.reveal().str(), QZ_RESOURCE_GAME);
  EXPECT_EQ(oidc.chat_resource.reveal().str(), QZ_RESOURCE_CHAT);
  EXPECT_EQ(oidc.web_api_resource.reveal().str(), QZ_RESOURCE_WEB_API);
  SteamAddresses steam = built_in_steam_addresses();
  EXPECT_EQ(steam.auth_url.reveal().str(), QZ_STEAM_AUTH_URL);
  EXPECT_EQ(steam.link_url.reveal().str(), QZ_STEAM_LINK_URL);
  EXPECT_EQ(steam.check_url.reveal().str(), QZ_STEAM_CHECK_URL);
}

}  // namespace
}  // namespace qz::auth
