#include "launcher/commands.h"

#include "app/core_commands.h"
#include "auth/account_commands.h"
#include "mods/mods_commands.h"

namespace qz::launcher {

void register_commands(app::CommandTable& table) {
  app::register_core_commands(table);
  mods::register_mods_commands(table, QZ_WEB_API_URL);
  auth::register_account_commands(table);
}

}  // namespace qz::launcher
