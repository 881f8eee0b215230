// The crash-reporting switch: whether the system keeps dumps of the game's crashes in the
// launcher's crash folder, where the crash upload finds them. The player's choice is held twice:
// in the game's registry (the key the switch's registry script sets or deletes, which the
// system's error reporting reads) and sealed in the store's "config" partition under
// "enable_minidumps" ("1" on, "0" off; absent until the first successful switch, which reads as
// off). The switch changes the registry first, the store only once the import succeeded; nothing
// compares the two later.
//
// toggle_crash_reporting, in this order:
// 1. the crash folder ("Crashes" in the absolute base directory) made with its missing parents,
//    mode 0700; a failure is ignored;
// 2. the registry script for `enable` (registry_script.h), or its refusal
//    "crash folder path contains a control character", with nothing written or run;
// 3. the import (platform/registry_import.h): a failure to write the script is the system's text;
//    an importer that cannot be started is the spawn helper's text, the script left behind; an
//    importer ending with a status other than 0 (killed at the time-out, or the import refused)
//    is "Registry update failed or was cancelled";
// 4. under Wine, the crash debugger (crash_debugger.h): switching on with the dump writer's
//    program present registers it, switching off puts back the debugger it replaced; a failure
//    is that step's text;
// 5. "1" or "0" sealed under "enable_minidumps", else the store's text (the registry is changed);
// 6. `enable` as the answer.
//
// Threads: read_enable_minidumps is one store read, from any thread. The switch takes no lock
// and never looks at the busy state; its command runs on the runtime's blocking pool, since the
// import may take minutes.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/command_table.h"
#include "app/local_store.h"
#include "base/result.h"
#include "platform/registry_import.h"

namespace qz::crash {

inline constexpr std::string_view kEnableMinidumpsKey = "enable_minidumps";
inline constexpr std::string_view kCrashDirName = "Crashes";
inline constexpr std::string_view kRegistryUpdateFailed = "Registry update failed or was cancelled";

// True only when the sealed value under "enable_minidumps" exists, opens, and is exactly "1".
// Absence, a store or opening failure, and any other content read as false.
bool read_enable_minidumps(const app::LocalStore& db);

// "Crashes" in the absolute form of `base_dir`.
std::filesystem::path crash_dir(const std::filesystem::path& base_dir);

// Switches crash dumps on or off for the launcher whose base directory is `base_dir` (see above);
// `dumper` is the dump writer's program (none: no crash debugger is registered).
Result<bool> toggle_crash_reporting(bool enable,
                                    const std::filesystem::path& base_dir,
                                    const app::LocalStore& db,
                                    const platform::RegistryImporter& importer,
                                    const std::optional<std::filesystem::path>& dumper = {});

// Registers `toggle_crash_reporting_cmd`, which runs `importer`, registers `dumper` and takes the
// base directory from the managed `PatcherState`.
void register_crash_commands(app::CommandTable& table,
                             platform::RegistryImporter importer,
                             std::optional<std::filesystem::path> dumper = {});

}  // namespace qz::crash
