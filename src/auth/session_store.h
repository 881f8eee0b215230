// The stored session: `Session` sealed under "auth_session" in the store's partition "auth", and
// its copy in memory, the session slot of `AuthState`.
//
// - `load_session`: the slot's session when it holds one; otherwise the stored one, which then
//   fills the slot. Nothing when none is stored, or when the stored text is not a session (it is
//   left in the store as it is). A stored OpenID session of grant version 0 is cleared and counts
//   as none. Fails with the store's text when the read fails or the value does not open.
// - `save_session`: stores the session, then puts it in the slot and empties the profile slot
//   (the stored profile stays). Fails with the store's text, and then changes nothing in memory.
// - `keep_unsaved_session`: what `save_session` does in memory, for a session whose save failed
//   but which must not be lost: a rotated refresh token, since the provider no longer takes the
//   one in the store. The slot holds it until the next save or clear, so the next renewal sends
//   it and saves what replaces it.
// - `clear_session`: removes "auth_session" and then "auth_profile" (both are tried whatever the
//   first gives), then empties the session and profile slots. Gives back the first removal's
//   failure text for sign-out to report; other callers drop it.
//
// Threads: any thread, any number at once (command tasks and the sign-in callback task on the
// runtime's workers). Each slot's lock is held only to copy a value in or out, never across a
// store access, and never two at once. So that a save, a clear and a load that overlap still
// leave the slot agreeing with the store (empty, or holding what the store holds):
// - a load that read the store fills the slot only if no save or clear ended meanwhile (the
//   slot's generation); otherwise it answers what the slot holds now, or reads again;
// - a save or clear that overlapped another one leaves the slot empty, since the order in which
//   their store writes landed is not known; the next load reads the store.
#pragma once

#include <optional>
#include <string_view>

#include "app/local_store.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "base/result.h"

namespace qz::auth {

Result<std::optional<Session>> load_session(AuthState& auth, const app::LocalStore& store);
Result<void> save_session(AuthState& auth, const app::LocalStore& store, const Session& session);
void keep_unsaved_session(AuthState& auth, const Session& session);
Result<void> clear_session(AuthState& auth, const app::LocalStore& store);

}  // namespace qz::auth
