// `SteamState`, the managed state "steam": the Steam client slot and the HTTP client of the
// Steam endpoints.
//
// Threads: the client never changes after setup. The slot is filled once by the thread
// "steam-callbacks" when the Steam client is ready, and read under its lock.
#pragma once

#include <memory>

#include "auth/steam_client_thread.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::auth {

struct SteamAddresses;

struct SteamState {
  // Shared with the thread "steam-callbacks".
  std::shared_ptr<SteamClientSlot> client_slot = std::make_shared<SteamClientSlot>();
  std::shared_ptr<const http::Client> http;
  // The service's Steam endpoints, scrambled; set by the accounts' set-up.
  std::shared_ptr<const SteamAddresses> addresses;
};

}  // namespace qz::auth
