#include "auth/steam_login.h"

#include <string>
#include <variant>

#include "auth/steam_client.h"
#include "base/secret.h"

namespace qz::auth {

Result<Session> steam_login(AuthState&, const app::LocalStore&, const SteamState& steam) {
  auto client = current_steam_client(*steam.client_slot);
  if (!client)
    return fail(std::move(client.error()));
  return fail(std::string("not implemented: steam_login"));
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
