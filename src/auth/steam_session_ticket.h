// What the launcher asks of the Steam user signed in to the running client: a session ticket
// for the launcher's Steam service endpoints, and the user's SteamID.
//
// Both block, the ticket for up to 5 s while Steam confirms it: run them on the runtime's
// blocking pool (base/runtime.h), never on one of its workers, and never on the thread
// "steam-callbacks", which delivers the confirmation the ticket waits for. Each takes its own
// reference to the client (from `current_steam_client`) and releases it when it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "auth/steam_client.h"
#include "base/result.h"

namespace qz::auth {

// The ticket buffer's size; a longer reported ticket is cut to it.
inline constexpr int32_t kSteamTicketBufferSize = 1024;
// How long a ticket request waits for its confirmation, from the moment the ticket is made.
inline constexpr std::chrono::seconds kSteamTicketConfirmationTimeout{5};

inline constexpr std::string_view kSteamTicketTimedOut =
    "Timed out waiting for Steam ticket confirmation";
// Any result code other than 1; the text ends with the blank and names no code.
inline constexpr std::string_view kSteamTicketFailed = "Steam ticket creation failed: ";

// A fresh session ticket for the signed-in user's own SteamID, as lowercase hex (two digits a
// byte), once Steam has confirmed it; kSteamTicketTimedOut when no confirmation of this ticket
// comes within kSteamTicketConfirmationTimeout, kSteamTicketFailed when Steam refuses it.
// Requests may overlap: each takes the confirmation of its own ticket.
Result<std::string> steam_session_ticket(std::shared_ptr<SteamClient> client);

// The signed-in user's SteamID64. No failure.
uint64_t read_own_steam_id(std::shared_ptr<SteamClient> client);

// For a task on a runtime worker: `steam_session_ticket` of the client published in `slot`, run
// on the process runtime's blocking pool and awaited. kSteamNotRunning when no client is
// published; the runtime's text when the pool ran no ticket (base/runtime.h).
Result<std::string> ticket_from_running_client(const SteamClientSlot& slot);

}  // namespace qz::auth
