#include "auth/session_store.h"

#include <memory>
#include <string>
#include <utility>

#include "app/sealed_partition.h"
#include "auth/user_profile.h"
#include "base/secret.h"

namespace qz::auth {
namespace {

// How often a load reads the store again when saves or clears keep ending while it reads.
constexpr int kLoadAttempts = 4;

// A save or clear under way: registered in the slot before its store write, settled after it.
class SlotWriter {
 public:
  explicit SlotWriter(AuthState& auth) : auth_(auth) {
    auth_.session.with([&](SessionSlot& slot) {
      if (slot.writers > 0) {
        ++slot.overlaps;
        overlapped_ = true;
      }
      ++slot.writers;
      overlaps_seen_ = slot.overlaps;
    });
  }
  SlotWriter(const SlotWriter&) = delete;
  SlotWriter& operator=(const SlotWriter&) = delete;
  ~SlotWriter() {
    if (!settled_)
      settle(std::nullopt, /*changed=*/false);
  }

  // Ends the write: the slot holds `session` (nothing: empty) unless another write overlapped
  // this one, when it is left empty. A write that changed nothing (its store write failed)
  // leaves the slot; a session kept unsaved changes the slot alone.
  void settle(std::optional<Session> session, bool changed) {
    settled_ = true;
    std::shared_ptr<const Session> dropped;  // released after the lock is let go
    auth_.session.with([&](SessionSlot& slot) {
      --slot.writers;
      if (!changed)
        return;
      ++slot.generation;
      bool alone = !overlapped_ && slot.overlaps == overlaps_seen_;
      dropped = std::exchange(
          slot.session, alone && session ? std::make_shared<const Session>(*session) : nullptr);
    });
  }

 private:
  AuthState& auth_;
  bool overlapped_ = false;
  uint64_t overlaps_seen_ = 0;
  bool settled_ = false;
};

void forget_profile(AuthState& auth) {
  auth.profile_cache.set(std::nullopt);
}

struct SlotRead {
  std::shared_ptr<const Session> session;
  uint64_t generation = 0;
};

SlotRead read_slot(AuthState& auth) {
  return auth.session.with([](const SessionSlot& slot) {
    return SlotRead{slot.session, slot.generation};
  });
}

}  // namespace

Result<std::optional<Session>> load_session(AuthState& auth, const app::LocalStore& store) {
  std::optional<Session> last_read;
  for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
    SlotRead before = read_slot(auth);
    if (before.session)
      return std::optional<Session>(*before.session);

    auto stored = store_get_sealed(store.auth, kv::bytes_of(app::kAuthSessionKey));
    if (!stored)
      return fail(std::move(stored.error()));
    if (!stored->has_value())
      return std::optional<Session>();
    kv::Bytes& bytes = **stored;
    auto session =
        read_session(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    wipe(bytes);
    if (!session)
      return std::optional<Session>();
    if (const auto* oidc = std::get_if<Session::Oidc>(&session->kind);
        oidc != nullptr && oidc->grantVersion == 0) {
      (void)clear_session(auth, store);
      return std::optional<Session>();
    }

    std::shared_ptr<const Session> now;
    bool filled = auth.session.with([&](SessionSlot& slot) {
      if (slot.generation != before.generation) {
        now = slot.session;
        return false;
      }
      if (!slot.session)
        slot.session = std::make_shared<const Session>(*session);
      return true;
    });
    if (filled)
      return std::optional<Session>(std::move(*session));
    if (now)
      return std::optional<Session>(*now);
    last_read = std::move(*session);
  }
  // Writes kept ending while the store was read: answer the last value read, leaving the slot.
  return last_read;
}

Result<void> save_session(AuthState& auth, const app::LocalStore& store, const Session& session) {
  std::string text = write_session(session);
  SlotWriter writer(auth);
  auto stored =
      store_put_sealed(store.auth, kv::bytes_of(app::kAuthSessionKey), kv::bytes_of(text));
  wipe(text);
  if (!stored)
    return stored;
  writer.settle(session, /*changed=*/true);
  forget_profile(auth);
  return {};
}

void keep_unsaved_session(AuthState& auth, const Session& session) {
  SlotWriter writer(auth);
  writer.settle(session, /*changed=*/true);
  forget_profile(auth);
}

Result<void> clear_session(AuthState& auth, const app::LocalStore& store) {
  SlotWriter writer(auth);
  auto session_removed = store.auth.partition.remove(kv::bytes_of(app::kAuthSessionKey));
  auto profile_removed = store.auth.partition.remove(kv::bytes_of(app::kAuthProfileKey));
  writer.settle(std::nullopt, /*changed=*/true);
  forget_profile(auth);
  if (!session_removed)
    return fail(app::store_error_text(session_removed.error()));
  if (!profile_removed)
    return fail(app::store_error_text(profile_removed.error()));
  return {};
}

}  // namespace qz::auth
