#include "auth/setup.h"

#include <utility>

#include "auth/auth_state.h"
#include "auth/steam_client_thread.h"
#include "auth/steam_state.h"

namespace qz::auth {

void setup_accounts(framework::AppHandle& app,
                    std::shared_ptr<const http::Client> steam_http,
                    std::shared_ptr<const http::Client> auth_http) {
  framework::StateRegistry& states = app.states();
  SteamState steam;
  steam.http = std::move(steam_http);
  start_steam_client_thread(steam.client_slot);
  states.manage(std::move(steam));
  AuthState auth;
  auth.http = std::move(auth_http);
  states.manage(std::move(auth));
}

}  // namespace qz::auth
