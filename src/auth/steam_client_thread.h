// The thread "steam-callbacks": it starts the Steam client library once, publishes the client in
// the Steam client slot, and then pumps the library's callbacks every 100 ms for the rest of the
// process, handing each to the client's registries (auth/steam_client.h).
//
// A library that cannot be loaded, lacks a function, or does not start (typically because Steam
// is not running) is a failed start: silent, nothing retried, the slot empty for the rest of the
// process, and every Steam operation answers kSteamNotRunning, even once Steam runs.
//
// The library reads "SteamAppId" and "SteamGameId" when it starts; the assembly sets them
// (platform::set_steam_app_environment) before the process starts any thread.
//
// Threads: the thread is the only one that pumps; it holds its own reference to the client.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "auth/steam_client.h"

namespace qz::auth {

// Starts the detached thread "steam-callbacks" on the library at
// platform::steam_api_library_path(), with its own reference to `slot`. A thread that cannot be
// started ends the process.
void start_steam_client_thread(std::shared_ptr<SteamClientSlot> slot);

// The thread's body; it names its thread "steam-callbacks". Returns at once after a failed
// start, having let go of `slot`; after a good one it pumps until `stop` is requested (never, in
// the launcher: only tests stop it), then lets go of its client.
void steam_client_thread(std::shared_ptr<SteamClientSlot> slot,
                         const std::filesystem::path& library,
                         std::stop_token stop = {});

}  // namespace qz::auth
