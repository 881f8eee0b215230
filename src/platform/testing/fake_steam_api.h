// A stand-in for the Steam client library, built only with the tests: a shared library that
// exports the thirteen functions of platform/steam_api.h and is steered and watched through the
// functions below. A test binary links it and the launcher's loader opens the same file, so both
// reach one instance. A second build of it lacks SteamAPI_ISteamUser_GetAuthSessionTicket.
//
// Callbacks wait in a queue until GetNextCallback hands them out, each once its delay has
// passed; a message's parameter block is a heap buffer of exactly its bytes, so a read past it
// is caught by AddressSanitizer.
//
// Threads: every function may be called from any thread; one lock guards the whole fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/steam_api.h"

namespace qz::platform::fake_steam {

#ifdef QZ_FAKE_STEAM_API
// Where the two builds lie (the test binaries are told).
inline const char* library_path() {
  return QZ_FAKE_STEAM_API;
}
inline const char* library_without_ticket_call_path() {
  return QZ_FAKE_STEAM_API_WITHOUT_TICKET_CALL;
}
#endif

// A ticket confirmation (callback 163: the ticket handle at offset 0, the result code at 4),
// queued when the ticket is asked for.
struct Confirmation {
  explicit Confirmation(int32_t result_code) : code(result_code) {}
  Confirmation& for_ticket(AuthTicketHandle other) {
    handle = other;
    return *this;
  }
  Confirmation& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  Confirmation& before_ticket_returns() {
    before_return = true;
    return *this;
  }

  int32_t code;
  // The handle it carries; the ticket's own when absent.
  std::optional<AuthTicketHandle> handle;
  std::chrono::milliseconds delay{0};
  // GetAuthSessionTicket returns only once this confirmation has been handed out and freed
  // (or after 5 s), so it certainly arrives before the caller starts waiting.
  bool before_return = false;
};

// What one GetAuthSessionTicket call does.
struct TicketScript {
  // Written into the caller's buffer, as far as it reaches.
  std::vector<uint8_t> bytes;
  // The length reported; the number of bytes when absent.
  std::optional<uint32_t> reported_length;
  std::vector<Confirmation> confirmations;
};

// A callback to hand out. The message carries `block` (a null pointer when `null_block`) and
// `reported_size`, or the block's size when absent.
struct QueuedCallback {
  QueuedCallback(int32_t id, std::vector<uint8_t> bytes)
      : callback_id(id), block(std::move(bytes)) {}
  QueuedCallback& reporting_size(int32_t size) {
    reported_size = size;
    return *this;
  }
  QueuedCallback& without_block() {
    null_block = true;
    return *this;
  }

  int32_t callback_id;
  std::vector<uint8_t> block;
  std::optional<int32_t> reported_size;
  bool null_block = false;
};

// The result of an asynchronous call, for GetAPICallResult; handed out once, and only when
// `ready`.
struct CallResult {
  std::vector<uint8_t> bytes;
  bool failed = false;
  bool ready = true;
};

// One call into the library: the function's exported name and the calling thread's name.
struct Call {
  std::string function;
  std::string thread;
};

// What one GetAuthSessionTicket call was given.
struct TicketRequest {
  // The SteamID the identity held (0 unless SetSteamID64 filled it after Clear).
  uint64_t identity_steam_id = 0;
  int32_t buffer_size = 0;
  AuthTicketHandle handle = 0;
};

// What one GetAPICallResult call was given.
struct ResultRequest {
  ApiCallHandle call = 0;
  int32_t size = 0;
  int32_t expected_callback_id = 0;
};

// Steering. By default InitFlat succeeds, the SteamID is 76561198000000001 and a ticket is the
// 16 bytes 0x00..0x0f, confirmed with code 1 at once.
// Back to the defaults, forgetting everything queued and seen; call it only while nothing calls
// the library.
void reset();
void set_init(int32_t result, const std::string& message, bool nul_terminated = true);
void set_steam_id(uint64_t steam_id);
// Scripts the next ticket call; scripts are taken in order, the default after the last one.
void script_ticket(TicketScript script);
void queue_callback(QueuedCallback callback);
void set_call_result(ApiCallHandle call, CallResult result);

// What it saw.
std::vector<Call> calls();
// The names of the calls made on `thread`, in order, leaving out the pumping (GetHSteamPipe,
// RunFrame, GetNextCallback, FreeLastCallback).
std::vector<std::string> calls_on(const std::string& thread);
size_t count(const std::string& function);
// "SteamAppId" and "SteamGameId" as InitFlat found them ("<unset>" for a missing one).
std::pair<std::string, std::string> environment_at_init();
std::vector<TicketRequest> ticket_requests();
std::vector<ResultRequest> result_requests();
// Messages handed out and freed; the callback ids of those freed, in order.
size_t messages_got();
size_t messages_freed();
std::vector<int32_t> freed_ids();
// GetNextCallback calls made while a message was still not freed.
size_t got_before_free();

// Polls `done` every 5 ms until it holds; false when `rounds` polls pass first (as many as a
// loaded machine may need).
bool wait_until(const std::function<bool()>& done, int rounds = 24'000);
// Waits until the dispatch loop has run `passes` more frames, so that everything queued and due
// before has been handed out.
bool wait_for_passes(size_t passes = 2);

}  // namespace qz::platform::fake_steam
