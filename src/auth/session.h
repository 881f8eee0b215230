// The player's one sign-in, `Session`: an OpenID Connect session holding the refresh token of the
// grant, or a Steam session holding the access tokens the service minted, each with the time it
// lapses. Its stored form is JSON, written and read here (session_store.h keeps it).
//
// Written compact, members in this order:
//   {"source":"oidc","refreshToken":"..." or null,"grantVersion":1}
//   {"source":"steam","userinfo":{"token":"...","expiresAt":N} or null,"resources":{"<name>":
//    {"token":"...","expiresAt":N},...}}          (resources in the byte order of their names)
// Read: one JSON object and then only white space. "source" may stand anywhere; it must be
// "oidc" or "steam". "refreshToken" and "userinfo" may be null or absent (none), "grantVersion"
// absent (0), "resources" absent (none); a `CachedToken` needs both members. Members of other
// names are ignored; a member of the session or of a token given twice makes the text unreadable,
// but a resource name given twice keeps its later token. Failure texts are the JSON readers':
// "missing field `source`", "unknown variant `x`, expected `oidc` or `steam`",
// "duplicate field `grantVersion`", "invalid type: ..., expected internally tagged enum Session".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace qz::auth {

// An access token and the Unix time in seconds at which it lapses.
struct CachedToken {
  std::string token;
  int64_t expiresAt = 0;
  bool operator==(const CachedToken&) const = default;
};

// The grant version every OpenID session this launcher writes carries. A stored session of
// version 0 (or without one) predates it and is dropped when loaded.
inline constexpr uint32_t kGrantVersion = 1;

struct Session {
  struct Oidc {
    std::optional<std::string> refreshToken;
    uint32_t grantVersion = 0;
    bool operator==(const Oidc&) const = default;
  };
  struct Steam {
    // The token for the provider's userinfo endpoint.
    std::optional<CachedToken> userinfo;
    // The tokens for the service's resources, by resource name.
    std::map<std::string, CachedToken> resources;
    bool operator==(const Steam&) const = default;
  };

  std::variant<Oidc, Steam> kind;
  bool operator==(const Session&) const = default;
};

// The stored form of `session`.
std::string write_session(const Session& session);
// The session a stored text holds, or why it holds none.
Result<Session> read_session(std::string_view text);

}  // namespace qz::auth
