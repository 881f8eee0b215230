/*
 * Sign-in is one straight chain: ticket, POST, status check, parse, session, save. The first step
 * that fails returns its text, so a session is saved only after all the steps before it passed.
 * The ticket and the answer's body are each wiped before the outcome of the step that used them is
 * checked, so the early returns that follow find them wiped already.
 */
#include "auth/steam_login.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "auth/account_settings.h"
#include "auth/session_store.h"
#include "auth/steam_session_ticket.h"
#include "base/clock.h"
#include "base/secret.h"

namespace qz::auth {
namespace {

// A minted token as the session keeps it: it lapses `now` + its lifetime, or at the largest
// signed 64-bit value when that sum would pass it.
CachedToken cached(MintedToken minted, int64_t now) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  // Compared unsigned because a lifetime can reach 2^64 - 1, more than int64_t holds. With now =
  // 100 a lifetime of 60 lapses at 160; one of 2^64 - 1 exceeds the room of 2^63 - 101 and gives
  // kLast.
  const auto room = static_cast<uint64_t>(kLast - now);  // now is 0 or more
  const int64_t lapses =
      minted.expires_in > room ? kLast : now + static_cast<int64_t>(minted.expires_in);
  return CachedToken{std::move(minted.access_token), lapses};
}

}  // namespace

Session steam_session_from(SteamAuthResult minted, int64_t now) {
  Session::Steam session;
  session.userinfo = cached(std::move(minted.userinfo), now);
  // The names are map keys and so const: they are copied, while the tokens are moved.
  for (auto& [name, token] : minted.resources)
    session.resources.insert_or_assign(name, cached(std::move(token), now));
  return Session{std::move(session)};
}

Result<Session> steam_login(AuthState& auth,
                            const app::LocalStore& store,
                            const SteamState& steam) {
  auto ticket = ticket_from_running_client(*steam.client_slot);
  if (!ticket)
    return fail(std::move(ticket.error()));

  auto sent = post_to_steam_service(steam, steam.addresses->auth_url, {{"ticket", *ticket}});
  wipe(*ticket);
  if (!sent)
    return fail(fmt::format("Steam auth request failed: {}", sent.error()));
  // Checked before the parse, since a refusal's body is quoted as text and not read as tokens.
  if (!sent->ok())
    return fail(failed_status_text("Steam authentication failed", *sent));
  auto minted = http::json_body<SteamAuthResult>(*sent);
  wipe(sent->body);
  if (!minted)
    return fail(fmt::format("Invalid response from Steam auth API: {}", minted.error()));

  Session session = steam_session_from(std::move(*minted), unix_seconds(auth.wall_clock));
  if (auto saved = save_session(auth, store, session); !saved)
    return fail(std::move(saved.error()));
  return session;
}

std::optional<CachedToken> find_cached_token(const Session& session,
                                             std::optional<std::string_view> resource) {
  const auto* steam = std::get_if<Session::Steam>(&session.kind);
  if (steam == nullptr)
    return std::nullopt;
  if (!resource)
    return steam->userinfo;
  std::string name(*resource);
  auto found = steam->resources.find(name);
  wipe(name);
  if (found == steam->resources.end())
    return std::nullopt;
  return found->second;
}

}  // namespace qz::auth
