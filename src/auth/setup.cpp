/*
 * Builds the Steam and OpenID states as local values and moves each into the app's registry, where
 * the sign-in callback later looks them up by type.
 */
#include "auth/setup.h"

#include <utility>

#include "auth/account_settings.h"
#include "auth/auth_state.h"
#include "auth/steam_client_thread.h"
#include "auth/steam_state.h"

namespace qz::auth {

void setup_accounts(framework::AppHandle& app,
                    std::shared_ptr<const http::Client> steam_http,
                    std::shared_ptr<const http::Client> auth_http,
                    std::shared_ptr<const OidcSettings> oidc) {
  framework::StateRegistry& states = app.states();
  SteamState steam;
  steam.http = std::move(steam_http);
  steam.addresses = std::make_shared<const SteamAddresses>(built_in_steam_addresses());
  // Must come before the move below, which hands `steam` and its slot to the registry.
  start_steam_client_thread(steam.client_slot);
  states.manage(std::move(steam));
  AuthState auth;
  auth.http = std::move(auth_http);
  // A null `oidc` selects the built-in settings, so `AuthState` gets settings either way.
  auth.oidc =
      oidc ? std::move(oidc) : std::make_shared<const OidcSettings>(built_in_oidc_settings());
  states.manage(std::move(auth));
}

}  // namespace qz::auth
