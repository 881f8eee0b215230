// The accounts' part of the setup step: registers `SteamState` and `AuthState` and starts the
// thread "steam-callbacks". Called once, on the main thread, by the launcher's setup step.
#pragma once

#include <memory>

#include "framework/app_handle.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::auth {

struct OidcSettings;

// Creates the empty Steam client slot, starts the thread "steam-callbacks" with a shared handle
// of it (never joined), then registers `SteamState` with the slot and `steam_http`, and
// `AuthState` with `auth_http`, `oidc` (none: the built-in settings) and empty caches.
void setup_accounts(framework::AppHandle& app,
                    std::shared_ptr<const http::Client> steam_http,
                    std::shared_ptr<const http::Client> auth_http,
                    std::shared_ptr<const OidcSettings> oidc = nullptr);

}  // namespace qz::auth
