/*
 * Drives the pump thread against a fake Steam library whose start result, queued messages and call
 * results each test chooses. A typical test starts the thread, takes the published client,
 * registers handlers, queues messages and waits for pump passes before it compares what the
 * handlers saw with what the fake recorded. Handlers run on the pump thread while the assertions
 * run on the test's own, so what they share goes through the mutex in `Seen`.
 */
#include "auth/steam_client_thread.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "auth/steam_test_fixture.h"
#include "platform/known_folders.h"

namespace qz::auth {
namespace {

using testing::fake::QueuedCallback;
using Bytes = std::vector<uint8_t>;
namespace fake = testing::fake;

// The parameter block of a finished call: handle, result's callback id, result's size.
Bytes call_completed(uint64_t call, int32_t callback_id, uint32_t size) {
  // The offsets must match those `deliver_call_result` reads. `call_completed(77, 1234, 5)` puts
  // 77 in bytes 0 to 7, 1234 in bytes 8 to 11 and 5 in bytes 12 to 15. Both sides copy with
  // memcpy, so the machine's own byte order serves.
  Bytes block(16);
  std::memcpy(block.data(), &call, 8);
  std::memcpy(block.data() + 8, &callback_id, 4);
  std::memcpy(block.data() + 12, &size, 4);
  return block;
}

// What handlers were given, in order, from any thread.
struct Seen {
  std::mutex mu;
  std::vector<std::string> items;
  void add(std::string item) {
    std::lock_guard lock(mu);
    items.push_back(std::move(item));
  }
  // Returns a copy made under the lock, so the caller can compare it while handlers go on adding.
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return items;
  }
};

// Each byte becomes a decimal number and a comma, so {8, 7} reads "8,7,". An empty block gives an
// empty string, which `Seen` still records as an item, so a call with no data can be told from no
// call.
std::string describe(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes)
    out += std::to_string(b) + ",";
  return out;
}

class SteamClientThreadTest : public testing::SteamThreadTest {};

// Registers a handler for `callback_id` that records each block it is given.
CallbackRegistration record_blocks(const std::shared_ptr<SteamClient>& client,
                                   int32_t callback_id,
                                   Seen& seen) {
  // The handler keeps a reference to `seen`, so `seen` must outlive the registration. Tests
  // declare it first, and the reverse order of destruction then removes the handler before the
  // record goes.
  return register_callback(client, callback_id,
                           [&seen](std::span<const uint8_t> block) { seen.add(describe(block)); });
}

TEST_F(SteamClientThreadTest, AFailedStartLeavesTheSlotEmptyForGood) {
  // `init_calls` separates the two kinds of failure. The first two rows load the library and are
  // refused by a nonzero start result; the last two fail while loading, so their start result of 0
  // is never asked for.
  struct Case {
    const char* name;
    std::string library;
    int32_t init_result;
    bool message_has_nul;
    size_t init_calls;
  };
  const Case cases[] = {
      {"refused", fake::library_path(), 1, true, 1},
      {"refused, message without its NUL", fake::library_path(), 3, false, 1},
      {"no file", std::string(fake::library_path()) + ".gone", 0, true, 0},
      {"a function missing", fake::library_without_ticket_call_path(), 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    // Each row needs its own slot, since the reference count below is compared exactly.
    slot_ = std::make_shared<SteamClientSlot>();
    EXPECT_EQ(current_steam_client(*slot_).error(), kSteamNotRunning) << "before the start";
    fake::set_init(c.init_result, "Steam is not running", c.message_has_nul);
    start(c.library);
    // Ends by itself: joined without being asked to stop.
    thread_.join();
    EXPECT_EQ(slot_.use_count(), 1) << "the thread let go of the slot";
    EXPECT_EQ(fake::count("SteamAPI_InitFlat"), c.init_calls);
    EXPECT_EQ(fake::count("SteamAPI_ManualDispatch_Init"), 0u);
    // The shutdown call belongs to the destructor of `SteamClient`, and a failed start never
    // builds one.
    EXPECT_EQ(fake::count("SteamAPI_Shutdown"), 0u);
    // A row that never reached the start call has no environment from that moment to compare.
    if (c.init_calls > 0) {
      EXPECT_EQ(fake::environment_at_init(), (std::pair<std::string, std::string>("4242", "4242")));
    }
    EXPECT_STREQ(::getenv("SteamAppId"), "4242");
    EXPECT_STREQ(::getenv("SteamGameId"), "4242");

    // Steam would start now; the launcher does not try again.
    fake::set_init(0, "");
    auto client = current_steam_client(*slot_);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "Steam is not running or not yet initialized.");
    EXPECT_EQ(client.error().size(), 44u);
  }
}

TEST_F(SteamClientThreadTest, AGoodStartPublishesTheClientAfterOneDispatchInit) {
  start();
  std::shared_ptr<SteamClient> client = this->client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(fake::wait_for_passes(2));
  EXPECT_EQ(fake::environment_at_init(), (std::pair<std::string, std::string>("4242", "4242")));
  EXPECT_EQ(fake::calls_on("steam-callbacks"),
            (std::vector<std::string>{"SteamAPI_InitFlat", "SteamAPI_ManualDispatch_Init"}));
  const std::vector<fake::Call> calls = fake::calls();
  // Stops the test here when there are too few calls, because the next check indexes `calls[2]`.
  // That entry is the first call after the two start calls, the pipe request with which
  // `pump_once` opens.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[2].function, "SteamAPI_GetHSteamPipe") << "pumping starts after both";
  for (const fake::Call& call : calls)
    EXPECT_EQ(call.thread, "steam-callbacks") << call.function;
  // Comparing pointers shows that the slot hands out references to one client instead of making
  // another.
  EXPECT_EQ(current_steam_client(*slot_).value(), client);
}

TEST_F(SteamClientThreadTest, TheLauncherStartsItOnTheLibraryBesideItsExecutable) {
  auto beside = platform::steam_api_library_path();
  ASSERT_TRUE(beside) << beside.error();
  if (beside->parent_path() != platform::executable_path()->parent_path())
    GTEST_SKIP() << "this build loads the library from elsewhere";
  // A link, so that the launcher's loader reaches the fake this test steers.
  std::filesystem::remove(*beside);
  // Creating a link fails when the path already exists, so the removal has to come first.
  std::filesystem::create_symlink(fake::library_path(), *beside);
  // This thread is detached and has a default stop token, so nothing can ask it to stop: once
  // started well, it pumps until the process ends.
  start_steam_client_thread(slot_);
  std::shared_ptr<SteamClient> client = this->client();
  // A loaded library no longer needs its path. Removing the link before the assertion means that a
  // failed start does not leave it behind.
  std::filesystem::remove(*beside);
  ASSERT_NE(client, nullptr);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(fake::wait_for_passes(3));
  // Three passes have two pauses of 100 ms between them, so 200 ms is the least they can take.
  // There is no upper bound, as a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_EQ(fake::calls_on("steam-callbacks"),
            (std::vector<std::string>{"SteamAPI_InitFlat", "SteamAPI_ManualDispatch_Init"}));
}

TEST_F(SteamClientThreadTest, AFinishedCallReachesItsHandlerOnlyWhenItsResultIsHandedOver) {
  start();
  std::shared_ptr<SteamClient> client = this->client();
  ASSERT_NE(client, nullptr);
  Seen seen;
  for (uint64_t call : {77u, 78u})
    client->expect_call_result(call, [&seen, call](std::span<const uint8_t> result, bool failed) {
      seen.add(std::to_string(call) + ":" + describe(result) + (failed ? "failed" : "ok"));
    });

  // The fake holds three bytes but the message queued for this call announces five.
  // `deliver_call_result` fills its buffer with five zeros before asking, so the handler sees
  // 1,2,3,0,0. A failed call is still delivered, with its flag set.
  fake::set_call_result(77, {.bytes = {1, 2, 3}, .failed = true, .ready = true});
  // While `ready` is false the library hands over no result, and `deliver_call_result` returns
  // before it takes the handler out of the registry.
  fake::set_call_result(78, {.bytes = {9}, .failed = false, .ready = false});
  fake::set_call_result(79, {.bytes = {5}, .failed = false, .ready = true});  // nobody waits
  fake::queue_callback(QueuedCallback(kApiCallCompletedCallback, call_completed(77, 1234, 5)));
  fake::queue_callback(QueuedCallback(kApiCallCompletedCallback, call_completed(78, 1235, 1)));
  fake::queue_callback(QueuedCallback(kApiCallCompletedCallback, call_completed(79, 1236, 1)));
  ASSERT_TRUE(fake::wait_for_passes());
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"77:1,2,3,0,0,failed"}));

  // The call's result is handed over later: its handler was kept, and runs once.
  fake::set_call_result(78, {.bytes = {9}, .failed = false, .ready = true});
  fake::queue_callback(QueuedCallback(kApiCallCompletedCallback, call_completed(78, 1235, 1)));
  // The second completion is read like the first, but the handler has already been taken out, so
  // "78:9,ok" appears once.
  fake::queue_callback(QueuedCallback(kApiCallCompletedCallback, call_completed(78, 1235, 1)));
  ASSERT_TRUE(fake::wait_for_passes());
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"77:1,2,3,0,0,failed", "78:9,ok"}));

  std::vector<std::string> asked;
  for (const fake::ResultRequest& r : fake::result_requests())
    asked.push_back(std::to_string(r.call) + "/" + std::to_string(r.size) + "/" +
                    std::to_string(r.expected_callback_id));
  // A result is asked for before anyone looks for a handler, so 79 is listed although nobody waits
  // for it. Call 78 is listed three times: once not ready, once delivered and once dropped.
  EXPECT_EQ(asked, (std::vector<std::string>{"77/5/1234", "78/1/1235", "79/1/1236", "78/1/1235",
                                             "78/1/1235"}));
  EXPECT_EQ(fake::messages_freed(), 5u);
}

TEST_F(SteamClientThreadTest, EveryMessageIsFreedAndOneWithoutHandlerHoldsNothingUp) {
  start();
  std::shared_ptr<SteamClient> client = this->client();
  ASSERT_NE(client, nullptr);
  Seen seen;
  CallbackRegistration registration = record_blocks(client, 5, seen);
  fake::queue_callback(QueuedCallback(999, {1, 2}));
  fake::queue_callback(QueuedCallback(5, {9}));
  fake::queue_callback(QueuedCallback(998, {}));
  fake::queue_callback(QueuedCallback(5, {8, 7}));
  ASSERT_TRUE(fake::wait_for_passes());
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"9,", "8,7,"}));
  // The order is that of the queue, and 999 and 998 are in it: without an entry `deliver_callback`
  // does nothing, and the loop still reaches the call that frees the message.
  EXPECT_EQ(fake::freed_ids(), (std::vector<int32_t>{999, 5, 998, 5}));
  EXPECT_EQ(fake::messages_got(), fake::messages_freed());
  // `pump_once` frees each message before it asks for the next, so none may be fetched while
  // another is outstanding.
  EXPECT_EQ(fake::got_before_free(), 0u);
}

TEST_F(SteamClientThreadTest, ARegistrationRemovesWhateverIsRegisteredUnderItsIdWhenReleased) {
  start();
  std::shared_ptr<SteamClient> client = this->client();
  ASSERT_NE(client, nullptr);
  struct Case {
    const char* name;
    bool release_first;
    bool release_second;
    std::vector<std::string> expected;  // handlers reached by one callback after the releases
  };
  const Case cases[] = {
      {"both registered: the second replaces the first", false, false, {"second"}},
      {"the first released: the second goes with it", true, false, {}},
      {"the second released", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    // The first handler carries a copy of this pointer, so the count is 2 while that handler
    // exists and drops to 1 when it is destroyed. Registering the second handler must be enough to
    // cause that.
    auto first_alive = std::make_shared<int>(0);
    CallbackRegistration first = register_callback(
        client, 6, [&seen, keep = first_alive](std::span<const uint8_t>) { seen.add("first"); });
    CallbackRegistration second =
        register_callback(client, 6, [&seen](std::span<const uint8_t>) { seen.add("second"); });
    EXPECT_EQ(first_alive.use_count(), 1) << "the replaced handler was released";
    if (c.release_first)
      first.release();
    if (c.release_second)
      second.release();
    fake::queue_callback(QueuedCallback(6, {}));
    ASSERT_TRUE(fake::wait_for_passes());
    EXPECT_EQ(seen.get(), c.expected);
    // A registration released above returns at once here, its client reference being empty. One
    // not yet released may find no entry left: in the first row this call removes the second
    // handler, and `second.release()` then has nothing to remove.
    first.release();
    second.release();
  }

  // Once the client is gone, releasing does nothing.
  CallbackRegistration late = register_callback(client, 6, [](std::span<const uint8_t>) {});
  // The thread, the slot and this test each hold a strong reference. All three must go before the
  // weak reference in `late` expires, which is the case its release is meant to meet.
  stop();
  slot_.reset();
  client.reset();
  EXPECT_EQ(fake::count("SteamAPI_Shutdown"), 1u);
  late.release();
}

TEST_F(SteamClientThreadTest, MessagesThatDisagreeWithThemselvesAreFreedUnreadAndTheLoopGoesOn) {
  start();
  std::shared_ptr<SteamClient> client = this->client();
  ASSERT_NE(client, nullptr);
  Seen seen;
  CallbackRegistration registration = record_blocks(client, 5, seen);
  client->expect_call_result(77, [&](std::span<const uint8_t>, bool) { seen.add("result"); });
  // The result is ready, so if the size check let the oversized message through, the handler would
  // add "result" to the record.
  fake::set_call_result(77, {.bytes = {1}, .failed = false, .ready = true});

  const QueuedCallback messages[] = {
      // A finished call whose block is too short for its three fields.
      QueuedCallback(kApiCallCompletedCallback, Bytes(12)),
      // A finished call whose block is missing.
      QueuedCallback(kApiCallCompletedCallback, {}).reporting_size(16).without_block(),
      // A result size the library cannot be asked for.
      QueuedCallback(kApiCallCompletedCallback, call_completed(77, 1, 0x80000000u)),
      // A block that says it is shorter than it is: only what it says is read.
      QueuedCallback(5, {1, 2, 3}).reporting_size(2),
      // A negative size, and a missing block with a size.
      QueuedCallback(5, {1, 2, 3}).reporting_size(-3),
      QueuedCallback(5, {}).reporting_size(8).without_block(),
      // Ticket confirmations too short to read, and for a ticket nobody asked for.
      QueuedCallback(kTicketConfirmationCallback, {1, 0, 0, 0}),
      QueuedCallback(kTicketConfirmationCallback, {9, 9, 0, 0, 1, 0, 0, 0}),
      // A good message after them all.
      QueuedCallback(5, {4}),
  };
  for (const QueuedCallback& message : messages)
    fake::queue_callback(message);
  ASSERT_TRUE(fake::wait_for_passes());
  // All four messages for identifier 5 reach the handler. `block_of` turns the negative size and
  // the missing block into empty spans, which give the two empty items, and cuts the first message
  // to the two bytes it reports.
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"1,2,", "", "", "4,"}));
  // None of the three completions gets as far as asking for a result: 12 bytes fall short of the
  // 16 needed, a missing block counts as empty, and 0x80000000 is one more than INT32_MAX.
  EXPECT_TRUE(fake::result_requests().empty());
  EXPECT_EQ(fake::messages_freed(), std::size(messages));
  EXPECT_EQ(fake::messages_got(), fake::messages_freed());
}

TEST_F(SteamClientThreadTest, TheLastReferenceToGoShutsTheClientDownOnce) {
  start();
  // Checked first so that `value()` below has a client to give. The temporary reference ends with
  // this statement and does not disturb the count of holders.
  ASSERT_NE(this->client(), nullptr);
  // Takes a reference the way a Steam operation does; it is the one that must outlast the thread's
  // and the slot's.
  std::shared_ptr<SteamClient> client = current_steam_client(*slot_).value();
  stop();  // the thread lets go of its own reference
  slot_.reset();
  EXPECT_EQ(fake::count("SteamAPI_Shutdown"), 0u) << "a caller still holds the client";
  client.reset();
  EXPECT_EQ(fake::count("SteamAPI_Shutdown"), 1u);
}

}  // namespace
}  // namespace qz::auth
