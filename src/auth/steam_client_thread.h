// The body of the thread "steam-callbacks": it would start the Steam client and publish it in
// the Steam client slot. This build carries no Steam client library, so the slot stays empty
// and every Steam operation answers that Steam is not running.
#pragma once

#include <memory>

#include "base/locked.h"

namespace qz::auth {

struct SteamClient;
using SteamClientSlot = Locked<std::shared_ptr<SteamClient>>;

// Finds no client library: lets go of its reference to the slot and returns at once.
void steam_client_thread(std::shared_ptr<SteamClientSlot> slot);

}  // namespace qz::auth
