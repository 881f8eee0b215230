// `AuthState`, the managed state "auth" (also "authState"): the accounts' HTTP client, the
// provider's configuration, the stored session and the cached profile. Each starts empty.
//
// Threads: the client never changes after setup; each other field is behind its own lock, taken
// one at a time, only to read, copy or replace.
#pragma once

#include <memory>
#include <optional>

#include "auth/user_profile.h"
#include "base/locked.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::auth {

// Owned by the accounts: the provider's configuration and the stored session.
struct OidcConfig;
struct Session;

struct AuthState {
  std::shared_ptr<const http::Client> http;
  Locked<std::shared_ptr<const OidcConfig>> oidc_config;
  Locked<std::shared_ptr<const Session>> session;
  // Only ever replaced or emptied as a whole.
  Locked<std::optional<UserProfile>> profile_cache;
};

}  // namespace qz::auth
