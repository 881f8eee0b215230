#include "auth/access_token.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "auth/account_settings.h"
#include "auth/oidc_client.h"
#include "auth/session_store.h"
#include "auth/steam_login.h"
#include "base/clock.h"
#include "base/secret.h"

namespace qz::auth {
namespace {

using app::LocalStore;

// A cached token is renewed once it lapses within this many seconds.
constexpr int64_t kRenewalMargin = 60;

// The name of the resource asked for, revealed for the length of one call; nullopt for the
// userinfo token.
using ResourceName = std::optional<std::string_view>;

const Scrambled& resource_setting(const OidcSettings& settings, Resource resource) {
  switch (resource) {
    case Resource::kGame:
      return settings.game_resource;
    case Resource::kChat:
      return settings.chat_resource;
    case Resource::kWebApi:
      return settings.web_api_resource;
  }
  std::unreachable();
}

// Whether a cached token lasts beyond the renewal margin.
bool lasts(const CachedToken& token, const WallClock& clock) {
  return token.expiresAt > unix_seconds(clock) + kRenewalMargin;
}

// The stored session, or the failure to answer when there is none.
Result<Session> usable_session(AuthState& auth, const LocalStore& store) {
  auto loaded = load_session(auth, store);
  if (!loaded)
    return fail(std::move(loaded.error()));
  if (!loaded->has_value())
    return fail(std::string(kSessionExpired));
  return std::move(**loaded);
}

Result<std::string> session_expired(AuthState& auth, const LocalStore& store) {
  (void)clear_session(auth, store);
  return fail(std::string(kSessionExpired));
}

// Redeems the session's refresh token; saves the one that replaces it.
Result<std::string> refresh(AuthState& auth,
                            const LocalStore& store,
                            const Session::Oidc& oidc,
                            ResourceName resource) {
  if (!oidc.refreshToken)
    return session_expired(auth, store);
  auto config = fetch_oidc_config(auth);
  if (!config)
    return fail(std::move(config.error()));
  std::vector<FormPair> grant = {{"grant_type", "refresh_token"},
                                 {"refresh_token", *oidc.refreshToken}};
  if (resource)
    grant.emplace_back("resource", std::string(*resource));
  auto answer = request_token(auth, config->token_endpoint, std::move(grant));
  if (!answer) {
    if (!answer.error().keep_session)
      return session_expired(auth, store);
    return fail(std::move(answer.error().text));
  }
  TokenResponse& tokens = *answer;
  if (tokens.refresh_token && *tokens.refresh_token != *oidc.refreshToken) {
    const Session rotated{Session::Oidc{std::move(tokens.refresh_token), kGrantVersion}};
    if (auto saved = save_session(auth, store, rotated); !saved) {
      keep_unsaved_session(auth, rotated);
      wipe(tokens.access_token);
      return fail(std::move(saved.error()));
    }
  }
  return std::move(tokens.access_token);
}

// Signs in with Steam again and takes the new session's token, whatever its lapse time.
Result<std::string> renew_steam(AuthState& auth,
                                const LocalStore& store,
                                const SteamState& steam,
                                ResourceName resource) {
  auto renewed = steam_login(auth, store, steam);
  if (!renewed)
    return fail(std::move(renewed.error()));
  auto token = find_cached_token(*renewed, resource);
  if (!token)
    return fail(fmt::format("Steam auth returned no token for {}", resource.value_or("userinfo")));
  return std::move(token->token);
}

Result<std::string> token_for(AuthState& auth,
                              const LocalStore& store,
                              const SteamState& steam,
                              ResourceName resource) {
  auto session = usable_session(auth, store);
  if (!session)
    return fail(std::move(session.error()));
  if (auto cached = find_cached_token(*session, resource);
      cached && lasts(*cached, auth.wall_clock))
    return std::move(cached->token);

  auto renewing = auth.renewal.take();
  // The renewal this call waited for may have left what it needs.
  session = usable_session(auth, store);
  if (!session)
    return fail(std::move(session.error()));
  if (const auto* oidc = std::get_if<Session::Oidc>(&session->kind))
    return refresh(auth, store, *oidc, resource);
  if (auto cached = find_cached_token(*session, resource);
      cached && lasts(*cached, auth.wall_clock))
    return std::move(cached->token);
  return renew_steam(auth, store, steam, resource);
}

}  // namespace

Result<std::string> get_access_token(AuthState& auth,
                                     const LocalStore& store,
                                     const SteamState& steam,
                                     std::optional<Resource> resource) {
  if (!resource)
    return token_for(auth, store, steam, std::nullopt);
  SecretText name = resource_setting(*auth.oidc, *resource).reveal();
  return token_for(auth, store, steam, name.view());
}

}  // namespace qz::auth
