/*
 * Builds the launcher's complete command table by passing it through each subsystem's register
 * function, together with the addresses and paths their commands need. A test provider can
 * redirect the web API and the chat page; without one the built-in values apply.
 */
#include "launcher/commands.h"

#include "app/core_commands.h"
#include "auth/account_commands.h"
#include "crash/crash_debugger.h"
#include "crash/crash_switch.h"
#include "game_settings/hotkeys_commands.h"
#include "game_settings/settings_commands.h"
#include "launch/launch_commands.h"
#include "launch/log_query.h"
#include "mods/mods_commands.h"
#include "online/online_commands.h"
#include "patch/patch_commands.h"
#include "platform/known_folders.h"
#include "platform/wine_registry.h"

namespace qz::launcher {
namespace {

// The crash dump writer for Windows games under Wine, installed beside the launcher.
std::optional<std::filesystem::path> crash_dumper() {
  // Only derives the path and does not check that the file exists. It is empty when the launcher's
  // own path cannot be found.
  auto executable = platform::executable_path();
  if (!executable)
    return std::nullopt;
  return executable->parent_path() / crash::kCrashDumperName;
}

}  // namespace

void register_commands(app::CommandTable& table, const std::optional<TestProvider>& test_provider) {
  // Worked out once so that mods, patch and online commands all talk to the same web API.
  const std::string web_api = web_api_base(test_provider);
  app::register_core_commands(table);
  mods::register_mods_commands(table, web_api);
  patch::register_patch_commands(table, web_api);
  auth::register_account_commands(table);
  // The chat page is replaced only by a non-empty address, so a test provider that sets just the
  // web API keeps the built-in page.
  online::register_online_commands(
      table, {.web_api_base = web_api,
              .feature_flag_key = online::built_in_feature_flag_key(),
              .chat_page_url = test_provider && !test_provider->chat_page_url.empty()
                                   ? Scrambled::of(test_provider->chat_page_url)
                                   : online::built_in_chat_page_url()});
  game_settings::register_settings_commands(table);
  game_settings::register_hotkeys_commands(table);
  launch::register_log_commands(table);
  launch::register_launch_commands(table, launch::built_in_launch_environment());
  crash::register_crash_commands(
      table,
      platform::RegistryImporter{.argv = QZ_REGISTRY_IMPORTER,
                                 .wine_prefix = platform::wine_prefix(),
                                 .timeout = platform::kRegistryImportTimeout},
      crash_dumper());
}

}  // namespace qz::launcher
