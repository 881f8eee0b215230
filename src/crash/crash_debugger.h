// The crash debugger of the game's Wine prefix. Wine does nothing with the "LocalDumps" values of
// the switch's registry script, so with crash reporting on, the switch also registers our dump
// writer (quor-crash-dumper.exe, beside the launcher) as the prefix's crash debugger: the value
// "Debugger" of "HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug" becomes
//   "<dumper>" -p %ld -e %ld -- <the value before, each '%' doubled>
// (without " -- ..." when there was none), and "Auto" "1", so Wine starts it without asking. The
// dumper writes the game's dumps and hands every other crash to the debugger that was there
// before.
//
// The value before is sealed in the store's "config" partition under "crash_debugger_before"
// ("=" and the text, or "-" when there was none), written before our value is imported and kept
// while ours is registered, so switching on twice never records our own value. Switching off
// imports that value back (or deletes "Debugger" when there was none) and then removes the
// record; without a record nothing is imported.
//
// Both scripts go through the switch's importer, after its own script. A value holding a control
// character is refused (kControlCharacterInDebugger), as the switch refuses such a folder.
//
// Threads: like the switch (crash_switch.h), on the runtime's blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/local_store.h"
#include "base/result.h"
#include "platform/registry.h"
#include "platform/registry_import.h"

namespace qz::crash {

inline constexpr std::string_view kCrashDumperName = "quor-crash-dumper.exe";
inline constexpr std::string_view kDebuggerBeforeKey = "crash_debugger_before";
inline constexpr std::string_view kAeDebugPath =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
inline constexpr std::string_view kDebuggerScriptName = "quor_crash_debugger.reg";
inline constexpr std::string_view kControlCharacterInDebugger =
    "crash debugger contains a control character";

// The text of the "Debugger" value under AeDebug in `registry`, or nothing when it has none.
std::optional<std::string> registered_debugger(const platform::Registry& registry);

// The script that registers the dumper at `dumper` (as the game sees it, "Z:\..."), keeping
// `before`. Fails with kControlCharacterInDebugger.
Result<std::string> debugger_on_script(std::string_view dumper,
                                       const std::optional<std::string>& before);

// The script that puts `before` back, or deletes "Debugger" when there was none.
Result<std::string> debugger_off_script(const std::optional<std::string>& before);

// Registers the dumper at `dumper` (a Linux path) in the importer's prefix (see above); a failed
// import is kRegistryUpdateFailed.
Result<void> register_crash_dumper(const std::filesystem::path& dumper,
                                   const app::LocalStore& db,
                                   const platform::RegistryImporter& importer);

// Puts the recorded debugger back (see above).
Result<void> unregister_crash_dumper(const app::LocalStore& db,
                                     const platform::RegistryImporter& importer);

}  // namespace qz::crash
