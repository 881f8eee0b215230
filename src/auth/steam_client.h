// The running Steam client: the Steam client library once it has started, with the registries
// through which the thread "steam-callbacks" (auth/steam_client_thread.h) hands what it pumps to
// the launcher's handlers. The thread publishes one client in the Steam client slot of the
// managed state "steam"; every Steam operation takes its own reference from there with
// `current_steam_client`. The last reference to go shuts the client interface down.
//
// Two registries, each behind its own lock:
// - callbacks: at most one handler a callback identifier, called with each callback of that
//   identifier and kept. Callback 163 (ticket confirmations) belongs to the client's own
//   `TicketConfirmations`; nobody else registers it.
// - call results: a one-shot handler a finished asynchronous call, called with the result when
//   the library hands it over.
//
// Threads: handlers run on "steam-callbacks"; a callback handler runs under its registry's lock,
// so it must be short and must not register or release handlers. Any thread may register,
// release, and call the library through `api()`; the slot's lock is held only to copy or replace
// the reference, never across a call into the library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>

#include "auth/steam_ticket_confirmations.h"
#include "base/locked.h"
#include "base/result.h"
#include "platform/steam_api.h"

namespace qz::auth {

// The callback identifier of a finished asynchronous call.
inline constexpr int32_t kApiCallCompletedCallback = 703;

class CallbackRegistration;

class SteamClient {
 public:
  // Takes a callback's parameter block (empty when the message carries none).
  using CallbackHandler = std::function<void(std::span<const uint8_t> block)>;
  // Takes a finished call's result and whether the call failed.
  using CallResultHandler = std::function<void(std::span<const uint8_t> result, bool failed)>;

  // Takes over a library whose InitFlat and ManualDispatch_Init have succeeded.
  explicit SteamClient(std::shared_ptr<const platform::SteamApi> api);
  // Shuts the client interface down (SteamAPI_Shutdown).
  ~SteamClient();
  SteamClient(const SteamClient&) = delete;
  SteamClient& operator=(const SteamClient&) = delete;

  const platform::SteamApi& api() const { return *api_; }
  TicketConfirmations& ticket_confirmations() { return tickets_; }

  // Hands `handler` the result of `call` once, when the library has it; replaces a handler
  // already waiting for the same call.
  void expect_call_result(platform::ApiCallHandle call, CallResultHandler handler);

  // For the thread "steam-callbacks": calls the handler registered for `callback_id`, if any,
  // under the registry's lock; takes out the handler waiting for `call`.
  void deliver_callback(int32_t callback_id, std::span<const uint8_t> block);
  CallResultHandler take_call_result_handler(platform::ApiCallHandle call);

 private:
  friend class CallbackRegistration;
  friend CallbackRegistration register_callback(const std::shared_ptr<SteamClient>&,
                                                int32_t,
                                                CallbackHandler);

  std::shared_ptr<const platform::SteamApi> api_;
  TicketConfirmations tickets_;
  Locked<std::map<int32_t, CallbackHandler>> callbacks_;
  Locked<std::map<platform::ApiCallHandle, CallResultHandler>> call_results_;
};

// What `register_callback` gives: releasing it (explicitly or by destroying it) removes
// whatever handler is registered under its identifier at that moment, not necessarily the one
// it registered. Once the client is gone, or after the first release, releasing does nothing.
// It holds no strong reference to the client.
class CallbackRegistration {
 public:
  CallbackRegistration() = default;
  CallbackRegistration(CallbackRegistration&& other) noexcept;
  CallbackRegistration& operator=(CallbackRegistration&& other) noexcept;
  ~CallbackRegistration() { release(); }

  void release();

 private:
  friend CallbackRegistration register_callback(const std::shared_ptr<SteamClient>&,
                                                int32_t,
                                                SteamClient::CallbackHandler);
  CallbackRegistration(std::weak_ptr<SteamClient> client, int32_t callback_id)
      : client_(std::move(client)), callback_id_(callback_id) {}

  std::weak_ptr<SteamClient> client_;
  int32_t callback_id_ = 0;
};

// Registers `handler` for `callback_id`, replacing (and releasing) a handler registered for it
// before.
CallbackRegistration register_callback(const std::shared_ptr<SteamClient>& client,
                                       int32_t callback_id,
                                       SteamClient::CallbackHandler handler);

// The Steam client slot: empty until the thread has started the client, then holding it for
// the rest of the process. Shared between the managed state "steam" and the thread.
using SteamClientSlot = Locked<std::shared_ptr<SteamClient>>;

// The answer of every Steam operation while the slot is empty.
inline constexpr std::string_view kSteamNotRunning = "Steam is not running or not yet initialized.";

// A new reference to the published client, or kSteamNotRunning. The caller releases it when its
// operation ends.
Result<std::shared_ptr<SteamClient>> current_steam_client(const SteamClientSlot& slot);

}  // namespace qz::auth
