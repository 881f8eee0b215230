// `AuthState`, the managed state "auth" (also "authState"): the accounts' HTTP client and
// settings, the provider's configuration, the stored session and the cached profile. Each starts
// empty.
//
// Threads: the client, the settings and the clock never change after setup; each slot is behind
// its own lock, taken one at a time, only to read, copy or replace. The renewal lock is the one
// lock held across requests and store writes (see `RenewalLock`); a slot's lock may be taken
// while it is held, never the other way round.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "auth/profile_record.h"
#include "base/clock.h"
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

// One renewal of the session's tokens at a time: `get_access_token` (auth/access_token.h) holds
// it from re-reading the session to saving what the renewal gave (a rotated refresh token, a new
// Steam session), so overlapping calls never send the same refresh token twice and a lapsed
// Steam token makes one exchange. Whoever else replaces or clears the session (sign-in,
// sign-out) takes it around that change, so a renewal in flight cannot undo it.
//
// A plain lock, held on a runtime worker or a blocking-pool thread across blocking requests; the
// holder never waits for a task that needs a free worker, so waiting for it cannot starve the
// runtime.
class RenewalLock {
 public:
  RenewalLock() = default;
  // A new lock: for building and registering the state before other threads can see it.
  RenewalLock(RenewalLock&&) noexcept {}
  RenewalLock& operator=(RenewalLock&&) = delete;

  [[nodiscard]] std::unique_lock<std::mutex> take() { return std::unique_lock(mu_); }

 private:
  std::mutex mu_;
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
  RenewalLock renewal;
  // The time against which minted tokens lapse; tests set their own.
  WallClock wall_clock = system_wall_clock();
};

}  // namespace qz::auth
