// The setup step: run once on the main thread when the event loop is ready, before any command
// is handled. It registers the deep link, opens the sealed local store in the base directory,
// registers the eight managed states (the core's own and, through their set-up functions, the
// subsystems'), installs the crash upload as the game session's session-end step, starts the
// thread "steam-callbacks" and spawns the launcher's update check.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/result.h"
#include "config/app_config.h"
#include "framework/app_handle.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::auth {
struct OidcSettings;
}  // namespace qz::auth

namespace qz::launcher {

// For test-only programs: the OpenID provider the accounts sign in with instead of the built-in
// one (its discovery document's address), and a CA file their HTTP client trusts besides the
// system's. The other accounts' settings stay the built-in ones.
struct TestProvider {
  std::string discovery_url;
  std::filesystem::path ca_file;
  // Each, when not empty, instead of the built-in one: the web API address (no trailing '/'), the
  // chat window's page, and the content service whose four bases are "{content_base}/manifests",
  // "/skip-manifests", "/game" and "/single".
  std::string web_api_base{};
  std::string chat_page_url{};
  std::string content_base{};
};

// The web API address: the test program's when it gives one, else the build setting.
std::string web_api_base(const std::optional<TestProvider>& test_provider);

// Every failure is fatal to the start (the caller ends the process); nothing done before it is
// undone.
Result<void> setup_app(const std::shared_ptr<framework::AppHandle>& app,
                       const config::AppContext& context,
                       const std::optional<TestProvider>& test_provider = std::nullopt);

// Registers the managed states in the setup step's order: `LocalStore`, `PatcherState`, the game
// settings' `HotkeysTarget`, the game launch's `LogState`, the accounts' `SteamState` (starting
// the thread "steam-callbacks") and `AuthState`, the online services' `ChatWatchState`, and last
// `AppState`, busy checking_for_updates. `steam_http`, `auth_http` and `oidc` (none: the
// built-in settings) go to the accounts.
void manage_states(framework::AppHandle& app,
                   app::LocalStore store,
                   app::PatcherState patcher,
                   std::shared_ptr<const http::Client> steam_http,
                   std::shared_ptr<const http::Client> auth_http,
                   std::shared_ptr<const auth::OidcSettings> oidc = nullptr);

}  // namespace qz::launcher
