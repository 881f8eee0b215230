#include "auth/setup.h"

#include <pthread.h>

#include <thread>
#include <utility>

#include "auth/auth_state.h"
#include "auth/steam_client_thread.h"
#include "auth/steam_state.h"

namespace qz::auth {

namespace {

void start_steam_thread(std::shared_ptr<SteamClientSlot> slot) {
  std::thread thread([slot = std::move(slot)]() mutable {
    pthread_setname_np(pthread_self(), "steam-callbacks");
    steam_client_thread(std::move(slot));
  });
  thread.detach();
}

}  // namespace

void setup_accounts(framework::AppHandle& app,
                    std::shared_ptr<const http::Client> steam_http,
                    std::shared_ptr<const http::Client> auth_http) {
  framework::StateRegistry& states = app.states();
  SteamState steam;
  steam.http = std::move(steam_http);
  start_steam_thread(steam.client_slot);
  states.manage(std::move(steam));
  AuthState auth;
  auth.http = std::move(auth_http);
  states.manage(std::move(auth));
}

}  // namespace qz::auth
