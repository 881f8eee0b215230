/*
 * Brings up the launcher's shared parts in dependency order: deep link, store and HTTP clients can
 * each fail and end the setup, and nothing after them returns a failure. The states are built from
 * the store and clients, then moved into the app's registry. Two pieces of work are left running
 * on their own: the Steam callback thread and the update check on the process runtime.
 */
#include "app/setup_app.h"

#include <pthread.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_base_dir.h"
#include "app/busy_guard.h"
#include "app/launcher_update.h"
#include "app/managed_states.h"
#include "auth/steam_client_thread.h"
#include "base/http_client.h"
#include "base/runtime.h"
#include "config/app_icon.h"
#include "platform/deep_link.h"
#include "platform/known_folders.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;

Result<void> register_deep_link(const config::AppConfig& config) {
  auto executable = platform::executable_path();
  if (!executable)
    return fail(executable.error());
  std::vector<std::string> schemes(config.deep_link.schemes.begin(),
                                   config.deep_link.schemes.end());
  // No configured schemes counts as success, with nothing registered.
  if (schemes.empty())
    return {};
  return platform::register_url_schemes({.identifier = std::string(config.identifier),
                                         .product_name = std::string(config.product_name),
                                         .icon_png = config::app_icon_png(),
                                         .executable = *executable},
                                        schemes);
}

Result<std::shared_ptr<const http::Client>> new_http_client() {
  auto client = http::Client::create();
  if (!client)
    return fail(client.error());
  return std::make_shared<const http::Client>(std::move(*client));
}

void start_steam_thread(std::shared_ptr<auth::SteamClientSlot> slot) {
  std::thread thread([slot = std::move(slot)]() mutable {
    // Linux limits a thread name to 15 characters, and this one uses them all; a longer name would
    // not be set.
    pthread_setname_np(pthread_self(), "steam-callbacks");
    auth::steam_client_thread(std::move(slot));
  });
  // Destroying a joinable std::thread ends the process. Once detached, the thread keeps the slot
  // alive through its own shared pointer.
  thread.detach();
}

}  // namespace

Result<void> setup_app(const std::shared_ptr<framework::AppHandle>& app,
                       const config::AppContext& context) {
  const config::AppConfig& config = context.config;
  if (auto registered = register_deep_link(config); !registered)
    return registered;

  const fs::path base_dir = app_base_dir(config.identifier);
  auto store = open_local_store(fs::absolute(base_dir));
  if (!store)
    return fail(store.error());

  auto patcher_http = new_http_client();
  auto steam_http = new_http_client();
  auto auth_http = new_http_client();
  for (const auto* client : {&patcher_http, &steam_http, &auth_http})
    if (!*client)
      return fail(client->error());

  // The game and vault directories lie in the base directory, wherever it was chosen.
  PatcherState patcher = new_patcher_state(base_dir, base_dir, *patcher_http, *store);
  // Failing to create the directories does not stop the start.
  std::error_code ignored;
  fs::create_directories(patcher.vault_dir, ignored);
  fs::create_directories(patcher.game_dir, ignored);

  framework::StateRegistry& states = app->states();
  // Moves the store away, so new_patcher_state has to be called before this.
  states.manage(std::move(*store));
  states.manage(std::move(patcher));
  states.manage(HotkeysTarget{});
  states.manage(LogState{});
  SteamState steam;
  steam.http = *steam_http;
  // The slot is passed by copy before `steam` moves into the registry, so thread and state share
  // it.
  start_steam_thread(steam.client_slot);
  states.manage(std::move(steam));
  AuthState auth;
  auth.http = *auth_http;
  states.manage(std::move(auth));
  states.manage(ChatWatchState{});
  states.manage(new_app_state());

  // Needs the AppState registered just above.
  std::shared_ptr<BusyCell> busy = states.get<AppState>()->busy;
  // updater_options runs here, not in the task, so the task captures no reference to `config`. The
  // captured shared pointers keep the app and the busy cell alive while the check runs.
  process_runtime().spawn([app, busy, options = updater_options(config)]() mutable {
    check_launcher_update(*app, std::move(options), [&] { leave_busy(*app, *busy); });
  });
  return {};
}

}  // namespace qz::app
