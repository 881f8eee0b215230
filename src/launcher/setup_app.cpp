/*
 * Builds the launcher's start-up in one pass that stops at the first failed step. The URL schemes
 * come first, then the local store and three HTTP clients, and from these the patcher's state,
 * whose addresses and the accounts' sign-in settings a test provider can replace. Those pieces are
 * then moved into the state registry, so they are finished before that call and not used after it.
 * What needs the registered states comes last: the crash upload and the background update check,
 * which ends the busy state the launcher starts in.
 */
#include "launcher/setup_app.h"

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_base_dir.h"
#include "app/app_state.h"
#include "app/busy_guard.h"
#include "app/launcher_update.h"
#include "auth/account_settings.h"
#include "auth/setup.h"
#include "base/http_client.h"
#include "base/runtime.h"
#include "config/app_icon.h"
#include "game_settings/setup.h"
#include "launch/setup.h"
#include "launcher/crash_upload_step.h"
#include "online/setup.h"
#include "platform/deep_link.h"
#include "platform/known_folders.h"

namespace qz::launcher {
namespace {

namespace fs = std::filesystem;

Result<void> register_deep_link(const config::AppConfig& config) {
  auto executable = platform::executable_path();
  if (!executable)
    return fail(executable.error());
  std::vector<std::string> schemes(config.deep_link.schemes.begin(),
                                   config.deep_link.schemes.end());
  // A config without schemes succeeds here and registers nothing. The executable's path is looked
  // up before this, so failing to find it ends the start even then.
  if (schemes.empty())
    return {};
  return platform::register_url_schemes({.identifier = std::string(config.identifier),
                                         .product_name = std::string(config.product_name),
                                         .icon_png = config::app_icon_png(),
                                         .executable = *executable},
                                        schemes);
}

Result<std::shared_ptr<const http::Client>> new_http_client(http::ClientOptions options = {}) {
  auto client = http::Client::create(std::move(options));
  if (!client)
    return fail(client.error());
  return std::make_shared<const http::Client>(std::move(*client));
}

}  // namespace

std::string web_api_base(const std::optional<TestProvider>& test_provider) {
  // An empty address counts as not given, so a test provider that sets only other fields keeps the
  // build's address.
  if (test_provider && !test_provider->web_api_base.empty())
    return test_provider->web_api_base;
  return QZ_WEB_API_URL;
}

void manage_states(framework::AppHandle& app,
                   app::LocalStore store,
                   app::PatcherState patcher,
                   std::shared_ptr<const http::Client> steam_http,
                   std::shared_ptr<const http::Client> auth_http,
                   std::shared_ptr<const auth::OidcSettings> oidc) {
  framework::StateRegistry& states = app.states();
  states.manage(std::move(store));
  states.manage(std::move(patcher));
  game_settings::setup_game_settings(app);
  launch::setup_launch(app);
  auth::setup_accounts(app, std::move(steam_http), std::move(auth_http), std::move(oidc));
  online::setup_online(app);
  states.manage(app::new_app_state());
}

Result<void> setup_app(const std::shared_ptr<framework::AppHandle>& app,
                       const config::AppContext& context,
                       const std::optional<TestProvider>& test_provider) {
  const config::AppConfig& config = context.config;
  if (auto registered = register_deep_link(config); !registered)
    return registered;

  const fs::path base_dir = app::app_base_dir(config.identifier);
  auto store = app::open_local_store(fs::absolute(base_dir));
  if (!store)
    return fail(store.error());

  auto patcher_http = new_http_client();
  auto steam_http = new_http_client();
  auto auth_http = new_http_client(
      {.extra_ca_file = test_provider ? test_provider->ca_file : std::filesystem::path()});
  // Checked in the order patcher, steam, auth, and the first failure is the one reported. The
  // dereferences of the three results below rely on this loop.
  for (const auto* client : {&patcher_http, &steam_http, &auth_http})
    if (!*client)
      return fail(client->error());

  // The game and vault directories lie in the base directory, wherever it was chosen.
  app::PatcherState patcher = app::new_patcher_state(base_dir, base_dir, *patcher_http, *store);
  // The parts are joined as plain text, so a base `B` gives `B/manifests` and must not end in a
  // slash.
  if (test_provider && !test_provider->content_base.empty()) {
    const std::string& base = test_provider->content_base;
    patcher.manifest_base_url = Scrambled::of(base + "/manifests");
    patcher.skip_manifest_base_url = Scrambled::of(base + "/skip-manifests");
    patcher.game_file_base_url = Scrambled::of(base + "/game");
    patcher.single_file_base_url = Scrambled::of(base + "/single");
  }
  // The error code overload does not throw, and its result is dropped: a directory that cannot be
  // made does not end the start. This runs before `patcher` is moved away.
  std::error_code ignored;
  fs::create_directories(patcher.vault_dir, ignored);
  fs::create_directories(patcher.game_dir, ignored);

  std::shared_ptr<const auth::OidcSettings> oidc;
  // Without a test provider `oidc` stays null, which stands for the built-in settings. With one, a
  // copy of those settings changes only its discovery address.
  if (test_provider) {
    auto settings = std::make_shared<auth::OidcSettings>(auth::built_in_oidc_settings());
    settings->discovery_url = Scrambled::of(test_provider->discovery_url);
    oidc = std::move(settings);
  }
  manage_states(*app, std::move(*store), std::move(patcher), *steam_http, *auth_http,
                std::move(oidc));
  setup_crash_upload(*app, process_runtime(), base_dir, config.version,
                     web_api_base(test_provider));

  // Needs the `AppState` that `manage_states` registered. The task holds its own shared pointers
  // to the app and the busy cell, since it can still be running when this function has returned.
  std::shared_ptr<app::BusyCell> busy = app->states().get<app::AppState>()->busy;
  process_runtime().spawn([app, busy, options = app::updater_options(config)]() mutable {
    app::check_launcher_update(*app, std::move(options), [&] { app::leave_busy(*app, *busy); });
  });
  return {};
}

}  // namespace qz::launcher
