/*
 * Carries out one ticket request: open a confirmation request, ask the library for a ticket, sleep
 * until the callback thread delivers its code, and encode the bytes. The entry point for tasks
 * moves the published client into a job on the blocking pool, so the wait holds no runtime worker.
 */
#include "auth/steam_session_ticket.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/hash.h"
#include "base/runtime.h"

namespace qz::auth {

Result<std::string> steam_session_ticket(std::shared_ptr<SteamClient> client) {
  const platform::SteamApi& api = client->api();
  // Opened before the ticket is asked for: a confirmation may come before the call returns.
  TicketConfirmations::Request request = client->ticket_confirmations().open();

  platform::SteamNetworkingIdentity identity{};
  const uint64_t steam_id = api.get_steam_id(api.user());
  api.identity_clear(&identity);
  api.identity_set_steam_id64(&identity, steam_id);

  std::array<uint8_t, kSteamTicketBufferSize> buffer{};
  uint32_t length = 0;
  // The returned handle is what `wait` uses to tell this ticket's confirmation from those of
  // overlapping requests.
  const platform::AuthTicketHandle ticket = api.get_auth_session_ticket(
      api.user(), buffer.data(), kSteamTicketBufferSize, &length, &identity);
  const auto deadline = std::chrono::steady_clock::now() + kSteamTicketConfirmationTimeout;

  std::optional<int32_t> code = request.wait(ticket, deadline);
  // Empty means that no confirmation came in time; a code of 0 is still an answer and counts as a
  // refusal below.
  if (!code)
    return fail(std::string(kSteamTicketTimedOut));
  if (*code != 1)
    return fail(std::string(kSteamTicketFailed));
  // A reported length of 5000 is cut to 1024 bytes, or 2048 digits; a confirmed ticket of length 0
  // gives an empty text, not a failure.
  return to_hex(std::span(buffer).first(std::min<size_t>(length, buffer.size())));
}

uint64_t read_own_steam_id(std::shared_ptr<SteamClient> client) {
  const platform::SteamApi& api = client->api();
  return api.get_steam_id(api.user());
}

Result<std::string> ticket_from_running_client(const SteamClientSlot& slot) {
  auto client = current_steam_client(slot);
  if (!client)
    return fail(std::move(client.error()));
  // `mutable` lets the job move its client on, so the reference ends with the ticket call.
  return run_blocking(process_runtime(), [client = std::move(*client)]() mutable {
    return steam_session_ticket(std::move(client));
  });
}

}  // namespace qz::auth
