#include "mods/mods_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/patcher_state.h"
#include "auth/auth_state.h"
#include "base/runtime.h"
#include "base/utf8.h"
#include "framework/answer_json.h"
#include "mods/catalog_install.h"
#include "mods/edited_files.h"
#include "mods/installed_mods.h"
#include "mods/mod_catalog.h"
#include "mods/mod_package.h"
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

// The answer keeps its members in the order rel_path, size, in_manifest.
Result<framework::AnswerJson> scan_edited_files_cmd_body(const app::AppRef& app,
                                                         app::PatcherState& patcher,
                                                         app::AppState& state,
                                                         app::ChannelArg channel) {
  auto edited = scan_edited_files_cmd(app, patcher, state, channel, process_runtime());
  if (!edited)
    return fail(std::move(edited.error()));
  framework::AnswerJson out = framework::AnswerJson::array();
  for (EditedFile& file : *edited)
    out.push_back({{"rel_path", std::move(file.rel_path)},
                   {"size", file.size},
                   {"in_manifest", file.in_manifest}});
  return out;
}

Result<json> package_mod_cmd_body(const app::AppRef& app,
                                  app::PatcherState& patcher,
                                  app::AppState& state,
                                  std::vector<std::string> selected_paths,
                                  std::string mod_name,
                                  app::ChannelArg channel) {
  auto archive = package_mod_cmd(app, patcher, state, selected_paths, mod_name, channel);
  if (!archive)
    return fail(std::move(archive.error()));
  return json(utf8::to_valid_lossy(archive->string()));
}

}  // namespace

void register_mods_commands(app::CommandTable& table, std::string web_api_base) {
  table.set(app::cmd::list_mods_cmd, list_mods_cmd);
  table.set(app::cmd::set_mod_enabled_cmd, set_mod_enabled_cmd);
  table.set(app::cmd::open_mods_dir_cmd, open_mods_dir_cmd);
  table.set(app::cmd::scan_edited_files_cmd, scan_edited_files_cmd_body);
  table.set(app::cmd::package_mod_cmd, package_mod_cmd_body);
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
