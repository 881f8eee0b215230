/*
 * Chains access token, discovery, one GET and JSON decoding into a profile, stopping at the first
 * step that fails. Only a decoded profile reaches the store and then the slot in `auth`, from
 * which later gets are answered without a request.
 */
#include "auth/userinfo.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/sealed_partition.h"
#include "auth/access_token.h"
#include "auth/oidc_client.h"
#include "base/http_client.h"
#include "base/secret.h"

namespace qz::auth {

Result<UserProfile> fetch_userinfo(AuthState& auth,
                                   const app::LocalStore& store,
                                   const SteamState& steam) {
  auto token = get_access_token(auth, store, steam, std::nullopt);
  if (!token)
    return fail(std::move(token.error()));
  auto config = fetch_oidc_config(auth);
  if (!config) {
    wipe(*token);
    return fail(std::move(config.error()));
  }

  http::Request request = http::Request::get(config->userinfo_endpoint);
  request.header("Authorization", "Bearer " + *token);
  wipe(*token);
  request.https_only = true;
  request.no_redirects();
  auto sent = auth.http->send(request);
  // back() is the Authorization header as long as no header is added after it. The wipe comes
  // before the answer is looked at, so failed requests are covered as well.
  wipe(request.headers.back().value);
  if (!sent)
    return fail(fmt::format("userinfo request failed: {}", sent.error()));
  if (!sent->ok())
    return fail(fmt::format("userinfo fetch failed: {}", http::status_text(sent->status)));
  auto profile = http::json_body<UserProfile>(*sent);
  if (!profile)
    return fail(fmt::format("invalid userinfo response: {}", profile.error()));

  // With `replace`, dump() writes U+FFFD for invalid UTF-8 where the default handler would throw;
  // -1 keeps the text on one line.
  const std::string stored = serialize_user_profile(*profile).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  (void)app::store_put_sealed(store.auth, kv::bytes_of(app::kAuthProfileKey), kv::bytes_of(stored));
  auth.profile_cache.set(*profile);
  return profile;
}

Result<UserProfile> get_user_profile(AuthState& auth,
                                     const app::LocalStore& store,
                                     const SteamState& steam) {
  if (auto kept = auth.profile_cache.get())
    return std::move(*kept);
  return fetch_userinfo(auth, store, steam);
}

}  // namespace qz::auth
