#include "auth/steam_client_thread.h"

#include <pthread.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qz::auth {
namespace {

using platform::SteamApi;
using platform::SteamCallbackMessage;
using platform::SteamPipe;

constexpr std::chrono::milliseconds kPumpInterval{100};

// Loads and starts the library; nullptr when any step fails. Its failure message is not shown
// anywhere, so it is not read.
std::shared_ptr<SteamClient> start_client(const std::filesystem::path& library) {
  auto api = platform::load_steam_api(library);
  if (!api)
    return nullptr;
  char message[platform::kSteamInitMessageSize] = {};
  if ((*api)->init_flat(message) != 0)
    return nullptr;
  (*api)->manual_dispatch_init();
  return std::make_shared<SteamClient>(std::move(*api));
}

// The message's parameter block; empty when it has no pointer or no positive size.
std::span<const uint8_t> block_of(const SteamCallbackMessage& message) {
  if (message.param == nullptr || message.param_size <= 0)
    return {};
  return {message.param, static_cast<size_t>(message.param_size)};
}

// A finished asynchronous call: its block holds the call handle (u64 at 0), the result's
// callback identifier (i32 at 8) and the result's size (u32 at 12). The result is read into
// `scratch` and handed to the handler waiting for the call, if any; when nobody waits it is
// read and dropped. A shorter block, or a size the library cannot be asked for, is left unread.
void deliver_call_result(SteamClient& client,
                         SteamPipe pipe,
                         std::span<const uint8_t> block,
                         std::vector<uint8_t>& scratch) {
  platform::ApiCallHandle call = 0;
  int32_t callback_id = 0;
  uint32_t size = 0;
  if (block.size() < sizeof call + sizeof callback_id + sizeof size)
    return;
  std::memcpy(&call, block.data(), sizeof call);
  std::memcpy(&callback_id, block.data() + 8, sizeof callback_id);
  std::memcpy(&size, block.data() + 12, sizeof size);
  if (size > INT32_MAX)
    return;
  scratch.assign(size, 0);
  bool failed = false;
  if (!client.api().get_api_call_result(pipe, call, scratch.data(), static_cast<int32_t>(size),
                                        callback_id, &failed))
    return;
  if (SteamClient::CallResultHandler handler = client.take_call_result_handler(call))
    handler(scratch, failed);
}

// One pass: lets the library run its frame, then hands out every waiting message and frees
// each, handled or not.
void pump_once(SteamClient& client) {
  const SteamApi& api = client.api();
  const SteamPipe pipe = api.get_pipe();
  api.run_frame(pipe);
  std::vector<uint8_t> scratch;
  SteamCallbackMessage message{};
  while (api.get_next_callback(pipe, &message)) {
    std::span<const uint8_t> block = block_of(message);
    if (message.callback_id == kApiCallCompletedCallback)
      deliver_call_result(client, pipe, block, scratch);
    else
      client.deliver_callback(message.callback_id, block);
    api.free_last_callback(pipe);
    message = {};
  }
}

}  // namespace

void steam_client_thread(std::shared_ptr<SteamClientSlot> slot,
                         const std::filesystem::path& library,
                         std::stop_token stop) {
  pthread_setname_np(pthread_self(), "steam-callbacks");
  std::shared_ptr<SteamClient> client = start_client(library);
  if (!client)
    return;
  slot->set(client);
  slot.reset();

  std::mutex mu;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    pump_once(*client);
    std::unique_lock lock(mu);
    wake.wait_for(lock, stop, kPumpInterval, [] { return false; });
  }
}

void start_steam_client_thread(std::shared_ptr<SteamClientSlot> slot) {
  std::filesystem::path library = platform::steam_api_library_path().value_or("");
  try {
    std::thread(steam_client_thread, std::move(slot), std::move(library), std::stop_token())
        .detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "quor-launcher: cannot start the thread steam-callbacks: %s\n",
                 error.what());
    std::abort();
  }
}

}  // namespace qz::auth
