// Fuzzes the readers of the game service's Steam answers: the first byte picks a minted token, a
// sign-in's answer or a check's answer, the rest is the body. Every body reads or gives a failure
// text, never a crash. A sign-in's answer makes a session whose tokens lapse at now plus their
// lifetime, stopping at the largest signed 64-bit value (now near it too, when the first byte is
// odd), and which is stored and read back the same; a check's answer, written as the page gets
// it, reads back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "auth/session.h"
#include "auth/steam_login.h"
#include "auth/steam_service.h"

namespace {

using qz::auth::MintedToken;

void check_lapse(const MintedToken& minted, const qz::auth::CachedToken& cached, int64_t now) {
  const uint64_t room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - now);
  const uint64_t expected = std::min(minted.expires_in, room) + static_cast<uint64_t>(now);
  if (cached.token != minted.access_token || static_cast<uint64_t>(cached.expiresAt) != expected)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  qz::http::Response response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 3 == 0) {
    auto token = qz::http::json_body<MintedToken>(response);
    if (!token && token.error().empty())
      std::abort();
  } else if (data[0] % 3 == 1) {
    auto minted = qz::http::json_body<qz::auth::SteamAuthResult>(response);
    if (!minted) {
      if (minted.error().empty())
        std::abort();
      return 0;
    }
    const int64_t now =
        data[0] % 2 == 1 ? std::numeric_limits<int64_t>::max() - 1000 : 1'700'000'000;
    const qz::auth::Session session = qz::auth::steam_session_from(*minted, now);
    const auto& steam = std::get<qz::auth::Session::Steam>(session.kind);
    check_lapse(minted->userinfo, *steam.userinfo, now);
    if (steam.resources.size() != minted->resources.size())
      std::abort();
    for (const auto& [name, token] : minted->resources)
      check_lapse(token, steam.resources.at(name), now);
    auto again = qz::auth::read_session(qz::auth::write_session(session));
    if (!again || !(*again == session))
      std::abort();
  } else {
    auto answer = qz::http::json_body<qz::auth::SteamCheckApiResponse>(response);
    if (!answer) {
      if (answer.error().empty())
        std::abort();
      return 0;
    }
    auto again = qz::json::parse_as<qz::auth::SteamCheckApiResponse>(
        qz::auth::serialize_steam_check(*answer).dump());
    if (!again || *again != *answer)
      std::abort();
  }
  return 0;
}
