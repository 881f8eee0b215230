// Every command body of the launcher: the register function of the core and of each subsystem,
// called into one table. A subsystem that serves commands adds its register function here.
#pragma once

#include "app/command_table.h"

namespace qz::launcher {

void register_commands(app::CommandTable& table);

}  // namespace qz::launcher
