// `AuthState`, the managed state "auth" (also "authState"): the accounts' HTTP client and
// settings, the provider's configuration, the stored session and the cached profile. Each starts
// empty.
//
// Threads: the client never changes after setup; each other field is behind its own lock, taken
// one at a time, only to read, copy or replace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "auth/user_profile.h"
#include "base/locked.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::auth {

// Owned by the accounts: their build settings, the provider's configuration and the stored
// session.
struct OidcSettings;
struct OidcConfig;
struct Session;

// The session slot of `AuthState` (auth/session_store.h says how it is kept).
struct SessionSlot {
  std::shared_ptr<const Session> session;
  // Saves and clears that have ended.
  uint64_t generation = 0;
  // Saves and clears between the start of their store write and their slot update.
  uint32_t writers = 0;
  // Bumped whenever a save or clear starts while another is under way.
  uint64_t overlaps = 0;
};

struct AuthState {
  std::shared_ptr<const http::Client> http;
  // The provider's address, the client id, the scope and the resource names, scrambled; set by
  // the accounts' set-up.
  std::shared_ptr<const OidcSettings> oidc;
  Locked<std::shared_ptr<const OidcConfig>> oidc_config;
  Locked<SessionSlot> session;
  // Only ever replaced or emptied as a whole.
  Locked<std::optional<UserProfile>> profile_cache;
};

}  // namespace qz::auth
