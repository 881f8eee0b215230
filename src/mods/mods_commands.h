// The commands of the mods panel: `list_mods_cmd`, `set_mod_enabled_cmd` and `open_mods_dir_cmd`
// over the Mods folder (installed_mods.h), `mod_catalog` and `install_catalog_mod` over the
// service's catalog (mod_catalog.h, catalog_install.h), and `scan_edited_files_cmd` and
// `package_mod_cmd` over the player's own edits (edited_files.h, mod_package.h). The install, the
// scan and the packaging hold the busy state.
#pragma once

#include <string>

#include "app/command_table.h"

namespace qz::mods {

// Registers the seven bodies. `web_api_base` is the service's web API address without a trailing
// '/' (the build setting QZ_WEB_API_URL in the launcher; a local server in tests).
void register_mods_commands(app::CommandTable& table, std::string web_api_base);

}  // namespace qz::mods
