/*
 * Keeps the handler registries of one Steam client and gives out the references that keep it
 * alive. A callback's handler is looked up by identifier and stays registered, while a call
 * result's handler is taken out before it runs. The maps change under their locks, but a displaced
 * handler is destroyed after the lock is let go, since destroying its captures may run further
 * code.
 */
#include "auth/steam_client.h"

#include <utility>

namespace qz::auth {

SteamClient::SteamClient(std::shared_ptr<const platform::SteamApi> api) : api_(std::move(api)) {
  // Capturing plain `this` holds because the map that owns the handler is a member of the same
  // object, which can be neither copied nor moved.
  callbacks_.with([this](auto& callbacks) {
    callbacks[kTicketConfirmationCallback] = [this](std::span<const uint8_t> block) {
      tickets_.deliver(block);
    };
  });
}

SteamClient::~SteamClient() {
  api_->shutdown();
}

void SteamClient::expect_call_result(platform::ApiCallHandle call, CallResultHandler handler) {
  // `handlers[call]` inserts an empty handler for a new call, so one exchange serves both first
  // use and replacement.
  CallResultHandler replaced = call_results_.with(
      [&](auto& handlers) { return std::exchange(handlers[call], std::move(handler)); });
}

void SteamClient::deliver_callback(int32_t callback_id, std::span<const uint8_t> block) {
  callbacks_.with([&](auto& callbacks) {
    auto found = callbacks.find(callback_id);
    // An entry can hold an empty function, and calling that would throw std::bad_function_call.
    if (found != callbacks.end() && found->second)
      found->second(block);
  });
}

SteamClient::CallResultHandler SteamClient::take_call_result_handler(platform::ApiCallHandle call) {
  return call_results_.with([&](auto& handlers) -> CallResultHandler {
    auto found = handlers.find(call);
    if (found == handlers.end())
      return nullptr;
    // Taking the entry out makes the handler one-shot: a second completion of the same call finds
    // nothing and gets nullptr. The caller runs it outside this lock.
    return std::move(handlers.extract(found).mapped());
  });
}

CallbackRegistration register_callback(const std::shared_ptr<SteamClient>& client,
                                       int32_t callback_id,
                                       SteamClient::CallbackHandler handler) {
  // The handler it replaces is released here, once the lock is let go.
  SteamClient::CallbackHandler replaced = client->callbacks_.with(
      [&](auto& callbacks) { return std::exchange(callbacks[callback_id], std::move(handler)); });
  return CallbackRegistration(client, callback_id);
}

CallbackRegistration::CallbackRegistration(CallbackRegistration&& other) noexcept
    : client_(std::exchange(other.client_, {})), callback_id_(other.callback_id_) {}

CallbackRegistration& CallbackRegistration::operator=(CallbackRegistration&& other) noexcept {
  if (this != &other) {
    release();
    client_ = std::exchange(other.client_, {});
    callback_id_ = other.callback_id_;
  }
  return *this;
}

void CallbackRegistration::release() {
  // The exchange empties `client_`, so a second release stops at the test below. The strong
  // reference lasts until the function ends; should it be the last one, the client shuts down
  // here, after the removed handler is destroyed.
  std::shared_ptr<SteamClient> client = std::exchange(client_, {}).lock();
  if (!client)
    return;
  SteamClient::CallbackHandler removed = client->callbacks_.with([&](auto& callbacks) {
    auto found = callbacks.find(callback_id_);
    return found == callbacks.end() ? nullptr : std::move(callbacks.extract(found).mapped());
  });
}

Result<std::shared_ptr<SteamClient>> current_steam_client(const SteamClientSlot& slot) {
  std::shared_ptr<SteamClient> client = slot.get();
  if (!client)
    return fail(std::string(kSteamNotRunning));
  return client;
}

}  // namespace qz::auth
