/*
 * Builds and sends the POST that the Steam endpoints share, and words the answers for callers. The
 * JSON argument's texts are wiped once the request holds them, the request's body and URL after
 * the send, whether it succeeded or not.
 */
#include "auth/steam_service.h"

#include <fmt/format.h>

#include <utility>

#include "base/secret.h"
#include "base/utf8.h"

namespace qz::auth {

Result<http::Response> post_to_steam_service(const SteamState& steam,
                                             const Scrambled& address,
                                             nlohmann::json body,
                                             http::ChunkSink on_chunk) {
  http::Request request;
  {
    // The block ends the revealed address's life before the request goes out.
    SecretText url = address.reveal();
    request = http::Request::post(url.str());
  }
  request.json(body);
  // Only top-level texts are reached: get_ptr gives null for other values, and nested objects are
  // not entered, so keep bodies flat.
  for (auto& member : body.items()) {
    if (auto* text = member.value().get_ptr<std::string*>())
      wipe(*text);
  }
  request.https_only = true;
  request.no_redirects();
  request.on_chunk = std::move(on_chunk);
  auto sent = steam.http->send(request);
  wipe(request.body);
  wipe(request.url);
  return sent;
}

std::string failed_status_text(std::string_view what, const http::Response& response) {
  return fmt::format("{} ({}): {}", what, http::status_text(response.status),
                     utf8::to_valid_lossy(response.body));
}

nlohmann::json serialize_steam_check(const SteamCheckApiResponse& answer) {
  return {{"exists", answer.exists},
          {"steam_name", answer.steam_name ? nlohmann::json(*answer.steam_name) : nullptr}};
}

}  // namespace qz::auth
