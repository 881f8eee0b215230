/*
 * Both functions follow one course: gather what the request needs, POST it with
 * `post_to_steam_service`, then turn the outcome into a result. They share no state but the
 * `SteamState` they are given, whose slot supplies the client and whose addresses supply the
 * endpoints. Linking judges the answer by its status, while checking also parses the body.
 */
#include "auth/steam_account.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "auth/access_token.h"
#include "auth/account_settings.h"
#include "auth/steam_client.h"
#include "auth/steam_session_ticket.h"
#include "base/runtime.h"
#include "base/secret.h"

namespace qz::auth {
namespace {

// What a link's 2xx answer gives its body: the transfer stops at the first byte, the status says
// all.
constexpr std::string_view kBodyNotRead = "the body of a link's answer is not read";

// Failing on the first call makes the request end with kBodyNotRead as its error, which
// `steam_link_account` then recognises.
Result<void> stop_reading(std::span<const uint8_t>, std::optional<uint64_t>) {
  return fail(std::string(kBodyNotRead));
}

}  // namespace

Result<void> steam_link_account(AuthState& auth,
                                const app::LocalStore& store,
                                const SteamState& steam) {
  auto token = get_access_token(auth, store, steam, Resource::kGame);
  if (!token)
    return fail(std::move(token.error()));
  auto ticket = ticket_from_running_client(*steam.client_slot);
  if (!ticket) {
    // The token was obtained first, so this early return has to wipe it too.
    wipe(*token);
    return fail(std::move(ticket.error()));
  }

  auto sent = post_to_steam_service(steam, steam.addresses->link_url,
                                    {{"ticket", *ticket}, {"token", *token}}, stop_reading);
  // Wiping comes before the outcome is examined, so it covers each return below.
  wipe(*ticket);
  wipe(*token);
  // This must precede the general `!sent` test, which would report a finished link as a failed
  // request.
  if (!sent && sent.error() == kBodyNotRead)
    return {};
  if (!sent)
    return fail(fmt::format("Steam link request failed: {}", sent.error()));
  if (!sent->ok())
    return fail(failed_status_text("Steam link failed", *sent));
  return {};
}

Result<SteamCheckApiResponse> steam_check_account(const SteamState& steam) {
  auto client = current_steam_client(*steam.client_slot);
  if (!client)
    return fail(std::move(client.error()));
  // The task owns the client reference it was given, which keeps the client alive during the
  // blocking call; `mutable` lets the lambda move it on.
  auto steam_id = run_blocking(process_runtime(), [client = std::move(*client)]() mutable {
    return read_own_steam_id(std::move(client));
  });
  if (!steam_id)
    return fail(std::move(steam_id.error()));

  auto sent = post_to_steam_service(steam, steam.addresses->check_url,
                                    {{"steam_id", std::to_string(*steam_id)}});
  if (!sent)
    return fail(fmt::format("Steam check request failed: {}", sent.error()));
  if (!sent->ok())
    return fail(failed_status_text("Steam check failed", *sent));
  auto answer = http::json_body<SteamCheckApiResponse>(*sent);
  if (!answer)
    return fail(fmt::format("Invalid check response: {}", answer.error()));
  return answer;
}

}  // namespace qz::auth
