// Every command body of the launcher: the register function of the core and of each subsystem,
// called into one table. A subsystem that serves commands adds its register function here.
#pragma once

#include <optional>

#include "app/command_table.h"
#include "launcher/setup_app.h"

namespace qz::launcher {

// `test_provider` (a test-only program's) may replace the web API address and the chat page.
void register_commands(app::CommandTable& table,
                       const std::optional<TestProvider>& test_provider = std::nullopt);

}  // namespace qz::launcher
