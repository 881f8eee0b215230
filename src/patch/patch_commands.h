// The three patch commands: `start_patch` (the update before playing), `verify_integrity_cmd`
// (trusting no cached verification) and `reset_external_files_cmd` (also removing mod files and
// player edits the manifest does not know). Each clones the patcher state, loads the player's
// channel list, enters the busy guard ("App is busy" when another long command works; nothing sent
// or changed then), runs the patch run, leaves the guard ("idle" sent whatever happened), and
// answers null when the run succeeded or was cancelled, else the run's text as it is, an empty one
// included.
//
// Threads: the bodies run as tasks on the runtime's workers and block one for the whole run.
#pragma once

#include <string>

#include "app/command_table.h"

namespace qz::patch {

// Registers the three bodies, their runs on the process's runtime. `web_api_base` is the service's
// web API address without a trailing '/' (QZ_WEB_API_URL in the launcher).
void register_patch_commands(app::CommandTable& table, std::string web_api_base);

}  // namespace qz::patch
