#include "mods/mods_commands.h"

#include <utility>

#include "app/app_state.h"
#include "app/patcher_state.h"
#include "auth/auth_state.h"
#include "mods/catalog_install.h"
#include "mods/installed_mods.h"
#include "mods/mod_catalog.h"
#include "platform/folder_opener.h"

namespace qz::mods {

namespace {

using nlohmann::json;

Result<json> list_mods_cmd(app::PatcherState& patcher) {
  json out = json::array();
  for (const ModListEntry& mod : scan_mods_dir(mods_dir(patcher.base_dir)))
    out.push_back({{"name", mod.name}, {"enabled", mod.enabled}});
  return out;
}

Result<json> set_mod_enabled_cmd(app::PatcherState& patcher, std::string name, bool enabled) {
  if (auto renamed = set_mod_enabled(mods_dir(patcher.base_dir), name, enabled); !renamed)
    return fail(std::move(renamed.error()));
  return json();
}

Result<json> open_mods_dir_cmd(app::PatcherState& patcher) {
  if (auto opened = platform::open_folder(mods_dir(patcher.base_dir)); !opened)
    return fail(std::move(opened.error()));
  return json();
}

}  // namespace

void register_mods_commands(app::CommandTable& table, std::string web_api_base) {
  table.set(app::cmd::list_mods_cmd, list_mods_cmd);
  table.set(app::cmd::set_mod_enabled_cmd, set_mod_enabled_cmd);
  table.set(app::cmd::open_mods_dir_cmd, open_mods_dir_cmd);
  table.set(app::cmd::mod_catalog, [web_api_base](auth::AuthState& auth) -> Result<json> {
    auto catalog = fetch_mod_catalog(*auth.http, web_api_base, kCatalogTimeout);
    if (!catalog)
      return fail(std::move(catalog.error()));
    json out = json::array();
    for (const CatalogMod& mod : *catalog)
      out.push_back(catalog_mod_json(mod));
    return out;
  });
  table.set(app::cmd::install_catalog_mod,
            [web_api_base](const app::AppRef& app, std::string name, app::PatcherState& patcher,
                           app::AppState& state, auth::AuthState& auth) -> Result<json> {
              auto stem = install_catalog_mod(app, name, patcher, state, *auth.http, web_api_base);
              if (!stem)
                return fail(std::move(stem.error()));
              return json(std::move(*stem));
            });
}

}  // namespace qz::mods
