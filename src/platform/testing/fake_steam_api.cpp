// The fake Steam client library (see fake_steam_api.h). Built twice as a shared library; the
// build with QZ_FAKE_STEAM_WITHOUT_TICKET_CALL leaves SteamAPI_ISteamUser_GetAuthSessionTicket
// out.
#include "platform/testing/fake_steam_api.h"

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace qz::platform::fake_steam {
namespace {

using Clock = std::chrono::steady_clock;

// The callback identifier put on every ticket confirmation.
constexpr int32_t kTicketConfirmation = 163;
// The one pipe handed out; the dispatch functions ignore the pipe they are given.
constexpr SteamPipe kPipe = 7;
// Marks an identity that holds a SteamID64. The ticket call records 0 for an identity without this
// mark.
constexpr uint32_t kIdentityIsSteamId = 16;

// The fake's own layout of an identity, inside the caller's opaque storage.
struct IdentityLayout {
  // The fields lie at offsets 0, 4 and 8, so `reserved` fills what would otherwise be padding.
  uint32_t type;
  uint32_t reserved;
  uint64_t steam_id;
};
static_assert(sizeof(IdentityLayout) <= sizeof(SteamNetworkingIdentity));

// A callback waiting for its time. `seq` is unique, so it still identifies the callback after the
// message has been freed.
struct Pending {
  uint64_t seq = 0;
  Clock::time_point due;
  QueuedCallback callback;
};

// Everything `reset` puts back.
struct Data {
  int32_t init_result = 0;
  std::string init_message;
  bool init_nul = true;
  uint64_t steam_id = 76561198000000001ull;
  std::deque<TicketScript> scripts;
  AuthTicketHandle next_ticket = 1;
  std::map<ApiCallHandle, CallResult> results;

  uint64_t next_seq = 1;
  std::vector<Pending> queue;  // in order of (due, seq)
  // The message handed out and not yet freed; `current_block` owns the bytes its `param` points
  // to.
  std::optional<Pending> current;
  std::unique_ptr<uint8_t[]> current_block;

  std::vector<Call> calls;
  std::pair<std::string, std::string> environment{"<unset>", "<unset>"};
  std::vector<TicketRequest> tickets;
  std::vector<ResultRequest> result_requests;
  size_t got = 0;
  size_t freed = 0;
  // Counts GetNextCallback calls made while a message was still held, including those that then
  // found nothing due.
  size_t got_before_free = 0;
  std::vector<int32_t> freed_ids;
  std::set<uint64_t> freed_seqs;
  size_t frames = 0;
};

// The lock and the condition variable stay outside `Data`, so `reset` can replace the data while
// holding the lock.
struct State : Data {
  std::mutex mu;
  std::condition_variable freed_cv;
};

// Never destroyed: a detached thread may still call in while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

// What `read` finds in the state, under its lock.
template <class F>
auto read(F field) {
  // `auto` returns by value, so callers get a copy they can use after the lock is released.
  State& s = state();
  std::lock_guard lock(s.mu);
  return field(s);
}

std::string thread_name() {
  // A Linux thread name has at most 15 characters and a NUL.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

void log_call(State& s, const char* function) {
  // The caller must hold `s.mu`, which also makes the log order the order in which calls got the
  // lock.
  s.calls.push_back({function, thread_name()});
}

std::string env_or_unset(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? value : "<unset>";
}

// The caller must hold `s.mu`. Returns the callback's sequence number, by which a ticket call can
// wait for it to be freed.
uint64_t enqueue(State& s, QueuedCallback callback, std::chrono::milliseconds delay) {
  Pending pending{s.next_seq++, Clock::now() + delay, std::move(callback)};
  // upper_bound places the new entry behind those due at the same moment, which keeps equal times
  // in `seq` order. With entries due at 10, 10 and 30, a new one due at 10 goes in at index 2.
  auto at = std::upper_bound(s.queue.begin(), s.queue.end(), pending,
                             [](const Pending& a, const Pending& b) { return a.due < b.due; });
  s.queue.insert(at, std::move(pending));
  return s.next_seq - 1;
}

#ifndef QZ_FAKE_STEAM_WITHOUT_TICKET_CALL
// Used when no script is waiting: the bytes 0 to 15 and one confirmation with code 1.
TicketScript default_ticket() {
  TicketScript script;
  for (uint8_t i = 0; i < 16; ++i)
    script.bytes.push_back(i);
  script.confirmations.push_back(Confirmation(1));
  return script;
}

std::vector<uint8_t> confirmation_block(AuthTicketHandle handle, int32_t code) {
  // The handle takes the first four bytes and the code the last four, in the machine's byte order.
  // Handle 3 with code 1 is 03 00 00 00 01 00 00 00 on a little-endian machine.
  std::vector<uint8_t> block(8);
  std::memcpy(block.data(), &handle, 4);
  std::memcpy(block.data() + 4, &code, 4);
  return block;
}
#endif

}  // namespace

void reset() {
  State& s = state();
  std::lock_guard lock(s.mu);
  // The ticket handles go on counting, so no handle is ever handed out twice.
  Data fresh;
  fresh.next_ticket = s.next_ticket;
  // Sequence numbers go on too, so a ticket call still waiting across a reset cannot take a newer
  // callback for its own.
  fresh.next_seq = s.next_seq;
  // Assigns the `Data` part alone; the mutex held here is not touched.
  static_cast<Data&>(s) = std::move(fresh);
}

void set_init(int32_t result, const std::string& message, bool nul_terminated) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.init_result = result;
  s.init_message = message;
  s.init_nul = nul_terminated;
}

void set_steam_id(uint64_t steam_id) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.steam_id = steam_id;
}

void script_ticket(TicketScript script) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Scripts are used up in the order given, one per ticket request.
  s.scripts.push_back(std::move(script));
}

void queue_callback(QueuedCallback callback) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Due at once, yet behind callbacks whose time came earlier.
  enqueue(s, std::move(callback), std::chrono::milliseconds(0));
}

void set_call_result(ApiCallHandle call, CallResult result) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.results[call] = std::move(result);
}

std::vector<Call> calls() {
  return read([](const State& s) { return s.calls; });
}

std::vector<std::string> calls_on(const std::string& thread) {
  // How often these run depends on the pumping loop's timing, so they would make a list of calls
  // unpredictable. GetAPICallResult is not among them and stays in the list.
  static const std::set<std::string> pumping{
      "SteamAPI_GetHSteamPipe", "SteamAPI_ManualDispatch_RunFrame",
      "SteamAPI_ManualDispatch_GetNextCallback", "SteamAPI_ManualDispatch_FreeLastCallback"};
  std::vector<std::string> out;
  for (const Call& call : calls())
    if (call.thread == thread && !pumping.contains(call.function))
      out.push_back(call.function);
  return out;
}

size_t count(const std::string& function) {
  return read([&](const State& s) {
    return std::count_if(s.calls.begin(), s.calls.end(),
                         [&](const Call& call) { return call.function == function; });
  });
}

std::pair<std::string, std::string> environment_at_init() {
  return read([](const State& s) { return s.environment; });
}

std::vector<TicketRequest> ticket_requests() {
  return read([](const State& s) { return s.tickets; });
}

std::vector<ResultRequest> result_requests() {
  return read([](const State& s) { return s.result_requests; });
}

size_t messages_got() {
  return read([](const State& s) { return s.got; });
}

size_t messages_freed() {
  return read([](const State& s) { return s.freed; });
}

std::vector<int32_t> freed_ids() {
  return read([](const State& s) { return s.freed_ids; });
}

size_t got_before_free() {
  return read([](const State& s) { return s.got_before_free; });
}

bool wait_until(const std::function<bool()>& done, int rounds) {
  // The condition is tested before the first sleep and again after each one: 3 rounds mean up to
  // four tests and three sleeps, at least 15 ms. No lock is held here, so `done` may call the
  // reading functions above.
  for (int round = 0; !done(); ++round) {
    if (round == rounds)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool wait_for_passes(size_t passes) {
  // A pass is one logged RunFrame call, counted from now. A `reset` during the wait would empty
  // the log and set the count back to zero.
  const size_t start = count("SteamAPI_ManualDispatch_RunFrame");
  return wait_until([&] { return count("SteamAPI_ManualDispatch_RunFrame") >= start + passes; });
}

}  // namespace qz::platform::fake_steam

using namespace qz::platform;
using namespace qz::platform::fake_steam;

// C linkage keeps the plain name that dlsym looks up, and default visibility exports it even from
// a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int32_t SteamAPI_InitFlat(char* message) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  // Captured at this call, so a variable set later does not appear in `environment_at_init`.
  s.environment = {env_or_unset("SteamAppId"), env_or_unset("SteamGameId")};
  if (s.init_nul) {
    // At most 1023 bytes of the message are copied, leaving room for the NUL.
    size_t n = std::min(s.init_message.size(), kSteamInitMessageSize - 1);
    std::memcpy(message, s.init_message.data(), n);
    message[n] = '\0';
  } else {
    // Fills all 1024 bytes without a NUL by repeating the text: "abc" becomes abcabc and so on,
    // ending in a. The "x" avoids a remainder by zero for an empty text, and NUL bytes inside the
    // text turn into question marks.
    const std::string text = s.init_message.empty() ? std::string("x") : s.init_message;
    for (size_t i = 0; i < kSteamInitMessageSize; ++i)
      message[i] = text[i % text.size()] == '\0' ? '?' : text[i % text.size()];
  }
  return s.init_result;
}

FAKE_EXPORT void SteamAPI_ManualDispatch_Init() {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
}

FAKE_EXPORT void SteamAPI_ManualDispatch_RunFrame(SteamPipe) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  ++s.frames;
}

FAKE_EXPORT bool SteamAPI_ManualDispatch_GetNextCallback(SteamPipe, SteamCallbackMessage* message) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  if (s.current)
    ++s.got_before_free;
  // The queue is sorted by due time, so when the front is not due nothing behind it is either.
  if (s.queue.empty() || s.queue.front().due > Clock::now())
    return false;
  // Replaces a message still held, whose block is released just below, so its `param` must no
  // longer be used.
  s.current = std::move(s.queue.front());
  s.queue.erase(s.queue.begin());
  const QueuedCallback& callback = s.current->callback;
  s.current_block = std::make_unique<uint8_t[]>(callback.block.size());
  std::copy(callback.block.begin(), callback.block.end(), s.current_block.get());
  message->user = 1;
  message->callback_id = callback.callback_id;
  // An empty block still gives a non-null pointer, since a zero-length array allocation does; null
  // comes from `null_block` alone.
  message->param = callback.null_block ? nullptr : s.current_block.get();
  // A script can report a size other than the real one, for instance 4 for a block of 8 bytes.
  message->param_size =
      callback.reported_size.value_or(static_cast<int32_t>(callback.block.size()));
  ++s.got;
  return true;
}

FAKE_EXPORT bool SteamAPI_ManualDispatch_GetAPICallResult(SteamPipe,
                                                          ApiCallHandle call,
                                                          void* buffer,
                                                          int32_t size,
                                                          int32_t expected_callback_id,
                                                          bool* failed) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  // Recorded before the lookup, so requests that get no result are listed as well.
  s.result_requests.push_back({call, size, expected_callback_id});
  auto found = s.results.find(call);
  // An unknown call and an unfinished one look alike to the caller, and neither writes to `buffer`
  // or `failed`.
  if (found == s.results.end() || !found->second.ready)
    return false;
  const CallResult& result = found->second;
  // A negative size counts as 0, and a short buffer gets the first bytes: 8 of a 12-byte result
  // for a size of 8, still answered with true.
  size_t n = std::min(result.bytes.size(), static_cast<size_t>(std::max(size, 0)));
  std::copy_n(result.bytes.begin(), n, static_cast<uint8_t*>(buffer));
  *failed = result.failed;
  // Each stored result is given out once. `result` refers into the map, so the erase has to come
  // last.
  s.results.erase(found);
  return true;
}

FAKE_EXPORT void SteamAPI_ManualDispatch_FreeLastCallback(SteamPipe) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  // Freeing with nothing held is logged but not counted.
  if (!s.current)
    return;
  ++s.freed;
  s.freed_ids.push_back(s.current->callback.callback_id);
  // Lets a ticket call waiting for this callback go on, once the notification below wakes it.
  s.freed_seqs.insert(s.current->seq);
  s.current.reset();
  s.current_block.reset();
  s.freed_cv.notify_all();
}

FAKE_EXPORT SteamPipe SteamAPI_GetHSteamPipe() {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  return kPipe;
}

FAKE_EXPORT SteamUser* SteamAPI_SteamUser_v023() {
  // Its address serves as a non-null user handle; the functions that receive it never look behind
  // it.
  static char user_interface;
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  return reinterpret_cast<SteamUser*>(&user_interface);
}

FAKE_EXPORT uint64_t SteamAPI_ISteamUser_GetSteamID(SteamUser*) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  return s.steam_id;
}

#ifndef QZ_FAKE_STEAM_WITHOUT_TICKET_CALL
FAKE_EXPORT AuthTicketHandle
SteamAPI_ISteamUser_GetAuthSessionTicket(SteamUser*,
                                         void* buffer,
                                         int32_t size,
                                         uint32_t* length,
                                         const SteamNetworkingIdentity* identity) {
  State& s = state();
  // A unique_lock, because the wait below must release the mutex for the pumping thread to fetch
  // and free callbacks.
  std::unique_lock lock(s.mu);
  log_call(s, __func__);
  TicketScript script = default_ticket();
  if (!s.scripts.empty()) {
    script = std::move(s.scripts.front());
    s.scripts.pop_front();
  }
  const AuthTicketHandle handle = s.next_ticket++;
  // The copy is cut to the buffer, but the length is not: a 20-byte ticket in a 16-byte buffer
  // writes 16 bytes and reports 20, unless the script sets its own length.
  size_t n = std::min(script.bytes.size(), static_cast<size_t>(std::max(size, 0)));
  std::copy_n(script.bytes.begin(), n, static_cast<uint8_t*>(buffer));
  *length = script.reported_length.value_or(static_cast<uint32_t>(script.bytes.size()));

  IdentityLayout seen;
  std::memcpy(&seen, identity->storage, sizeof seen);
  s.tickets.push_back({seen.type == kIdentityIsSteamId ? seen.steam_id : 0, size, handle});

  std::vector<uint64_t> awaited;
  for (const Confirmation& confirmation : script.confirmations) {
    // A scripted handle makes the confirmation name another ticket than the one returned here.
    QueuedCallback callback(
        kTicketConfirmation,
        confirmation_block(confirmation.handle.value_or(handle), confirmation.code));
    uint64_t seq = enqueue(s, std::move(callback), confirmation.delay);
    if (confirmation.before_return)
      awaited.push_back(seq);
  }
  // With nothing awaited this passes at once. Otherwise the call returns after the awaited
  // confirmations are freed, so they are delivered before the caller knows its handle. After 5
  // seconds it returns regardless, which is what happens if the pumping thread itself makes the
  // call.
  s.freed_cv.wait_for(lock, std::chrono::seconds(5), [&] {
    return std::all_of(awaited.begin(), awaited.end(),
                       [&](uint64_t seq) { return s.freed_seqs.contains(seq); });
  });
  return handle;
}
#endif

FAKE_EXPORT void SteamAPI_SteamNetworkingIdentity_Clear(SteamNetworkingIdentity* identity) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  // Clears the 16 bytes the fake uses; the rest of the caller's storage keeps its contents.
  IdentityLayout cleared{};
  std::memcpy(identity->storage, &cleared, sizeof cleared);
}

FAKE_EXPORT void SteamAPI_SteamNetworkingIdentity_SetSteamID64(SteamNetworkingIdentity* identity,
                                                               uint64_t steam_id) {
  State& s = state();
  std::lock_guard lock(s.mu);
  log_call(s, __func__);
  IdentityLayout set{kIdentityIsSteamId, 0, steam_id};
  std::memcpy(identity->storage, &set, sizeof set);
}

FAKE_EXPORT void SteamAPI_Shutdown() {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Ends nothing in the fake: the log and queue stay readable afterwards.
  log_call(s, __func__);
}
