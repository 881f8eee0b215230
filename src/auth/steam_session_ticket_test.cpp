/*
 * Runs the ticket code against the fake Steam library with a live callback thread and a real
 * runtime. A test scripts the ticket's bytes, its reported length and its confirmations, then
 * makes the request on the blocking pool and compares the text that comes back. The script must be
 * in place before the request that uses it. The later tests also read the fake's record of calls
 * by thread and of ticket requests.
 */
#include "auth/steam_session_ticket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "auth/steam_test_fixture.h"
#include "base/hash.h"
#include "base/runtime.h"

namespace qz::auth {
namespace {

namespace fake = testing::fake;
using fake::Confirmation;
using fake::TicketScript;
using std::chrono::milliseconds;

// Adds a runtime and a published client to the callback thread of the base class. The base SetUp
// comes first because it resets the fake and sets the environment before any thread starts.
class SteamSessionTicketTest : public testing::SteamThreadTest {
 protected:
  void SetUp() override {
    SteamThreadTest::SetUp();
    start();
    client_ = client();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // Gives up the fixture's own reference before the base class stops the callback thread.
    client_.reset();
    SteamThreadTest::TearDown();
  }

  // Runs `fn` on the runtime's blocking pool, as the launcher's callers do.
  template <class Fn>
  auto on_blocking_pool(Fn fn) {
    // Shared with the job, which may still be running after this function has returned the future.
    auto promise = std::make_shared<std::promise<decltype(fn())>>();
    auto answer = promise->get_future();
    runtime_.spawn_blocking([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    return answer;
  }
  std::future<Result<std::string>> ticket() {
    // Each job gets its own copy of the reference, so `client_` stays usable for the next request.
    return on_blocking_pool([client = client_] { return steam_session_ticket(client); });
  }

  // More than one blocking thread is needed: the overlapping requests each hold one while they
  // wait.
  Runtime runtime_{{.workers = 2, .blocking_threads = 4}};
  std::shared_ptr<SteamClient> client_;
};

// The answer's text either way.
std::string text_of(const Result<std::string>& answer) {
  return answer ? *answer : answer.error();
}

TEST_F(SteamSessionTicketTest, AConfirmedTicketIsItsReportedBytesInLowercaseHex) {
  // The bytes step by 7 and wrap at 256 (byte 37 is 259 - 256 = 3), so neighbours differ and a
  // shifted or misplaced cut would change the hex.
  std::vector<uint8_t> long_ticket(1200);
  for (size_t i = 0; i < long_ticket.size(); ++i)
    long_ticket[i] = static_cast<uint8_t>(i * 7);
  const std::string first_1024_hex = to_hex(std::span(long_ticket).first(1024));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> reported;
    std::string expected;
  };
  // Without a reported length the fake reports the number of bytes given. The last case claims
  // 5000 for a 1200-byte ticket, more than both the ticket and the buffer hold.
  const Case cases[] = {
      {"n bytes, 2n digits", {0x00, 0x9f, 0xab, 0xff, 0x10}, {}, "009fabff10"},
      {"shorter than written", {0x00, 0x9f, 0xab, 0xff, 0x10}, 3, "009fab"},
      {"empty", {}, 0, ""},
      {"longer than the buffer", long_ticket, 5000, first_1024_hex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::script_ticket({c.bytes, c.reported, {Confirmation(1)}});
    Result<std::string> answer = ticket().get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected);
  }
  EXPECT_EQ(first_1024_hex.size(), 2048u);
}

TEST_F(SteamSessionTicketTest, TheTicketsOwnFirstConfirmationDecides) {
  const std::string ok = "0102";
  const std::string refused(kSteamTicketFailed);
  const platform::AuthTicketHandle other_ticket = 999999;
  struct Case {
    const char* name;
    std::vector<Confirmation> confirmations;
    std::string expected;
  };
  // The first code stored for a handle wins, so a later opposite code changes nothing. The two
  // early cases work only because the request is opened before the ticket is asked for. In the
  // last case a wait that took any confirmation would see the other ticket's code 1 and answer
  // "0102"; the right one keeps waiting 150 ms for its own code 2.
  const Case cases[] = {
      {"code 1", {Confirmation(1)}, ok},
      {"code 2", {Confirmation(2)}, refused},
      {"code 0", {Confirmation(0)}, refused},
      {"refused, then confirmed", {Confirmation(2), Confirmation(1)}, refused},
      {"confirmed, then refused", {Confirmation(1), Confirmation(2)}, ok},
      {"confirmed before the wait starts", {Confirmation(1).before_ticket_returns()}, ok},
      {"refused before the wait starts", {Confirmation(2).before_ticket_returns()}, refused},
      {"another ticket's answer first",
       {Confirmation(1).for_ticket(other_ticket), Confirmation(2).after(milliseconds(150))},
       refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::script_ticket({{1, 2}, {}, c.confirmations});
    EXPECT_EQ(text_of(ticket().get()), c.expected);
  }
  EXPECT_EQ(refused, "Steam ticket creation failed: ");
}

TEST_F(SteamSessionTicketTest, WithoutItsConfirmationATicketTimesOutAfterFiveSeconds) {
  // The one confirmation is for a different handle, so it must neither satisfy the wait nor end it
  // early.
  fake::script_ticket({{1, 2}, {}, {Confirmation(1).for_ticket(999999)}});
  // Taken before the job is queued, so the measured span contains the whole wait.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(ticket().get()), "Timed out waiting for Steam ticket confirmation");
  const auto waited = std::chrono::steady_clock::now() - started;
  // At least the code's own time-out. The upper bound only catches a wait that its time-out does
  // not end: a timed wait may wake late on a loaded machine, so it allows a minute over.
  EXPECT_EQ(kSteamTicketConfirmationTimeout, std::chrono::seconds(5));
  EXPECT_GE(waited, kSteamTicketConfirmationTimeout);
  EXPECT_LT(waited, kSteamTicketConfirmationTimeout + std::chrono::minutes(1));
}

TEST_F(SteamSessionTicketTest, RequestsAtTheSameTimeEachGetTheirOwnAnswer) {
  // The refusal is due at 100 ms and the confirmation at 400 ms, so one request is woken by the
  // other's answer and must go back to waiting.
  fake::script_ticket({{0xaa}, {}, {Confirmation(1).after(milliseconds(400))}});
  fake::script_ticket({{0xbb}, {}, {Confirmation(2).after(milliseconds(100))}});
  auto first = ticket();
  auto second = ticket();
  std::vector<std::string> answers{text_of(first.get()), text_of(second.get())};
  // Either request may reach the fake first and take either script, so the answers are compared
  // sorted: "S" comes before "a" in ASCII.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"Steam ticket creation failed: ", "aa"}));
  // Both scripts are used up by now; the request below gets the fake's unscripted ticket, the
  // bytes 0 to 15.
  ASSERT_EQ(fake::ticket_requests().size(), 2u);

  // Neither request took the routing away from the next one.
  EXPECT_EQ(text_of(ticket().get()), "000102030405060708090a0b0c0d0e0f");
}

TEST_F(SteamSessionTicketTest, TheTicketIsAskedForOnTheBlockingPoolForTheUsersOwnId) {
  fake::set_steam_id(76561198012345678ull);
  ASSERT_TRUE(ticket().get());
  // The whole list is compared in order, so an added, dropped or moved library call fails here.
  // The user is fetched twice, once for the SteamID and once for the ticket.
  EXPECT_EQ(
      fake::calls_on("qz-blocking"),
      (std::vector<std::string>{
          "SteamAPI_SteamUser_v023", "SteamAPI_ISteamUser_GetSteamID",
          "SteamAPI_SteamNetworkingIdentity_Clear", "SteamAPI_SteamNetworkingIdentity_SetSteamID64",
          "SteamAPI_SteamUser_v023", "SteamAPI_ISteamUser_GetAuthSessionTicket"}));
  EXPECT_EQ(fake::calls_on("steam-callbacks"),
            (std::vector<std::string>{"SteamAPI_InitFlat", "SteamAPI_ManualDispatch_Init"}));
  EXPECT_TRUE(fake::calls_on("qz-worker").empty());
  ASSERT_EQ(fake::ticket_requests().size(), 1u);
  // The id set on the fake has to come back in the ticket's identity, which shows that the ticket
  // is asked for the user's own id.
  EXPECT_EQ(fake::ticket_requests()[0].identity_steam_id, 76561198012345678ull);
  EXPECT_EQ(fake::ticket_requests()[0].buffer_size, 1024);
}

TEST_F(SteamSessionTicketTest, TheOwnSteamIdIsTheSignedInUsers) {
  fake::set_steam_id(76561198000000042ull);
  EXPECT_EQ(on_blocking_pool([client = client_] { return read_own_steam_id(client); }).get(),
            76561198000000042ull);
  // Reading the id asks for no ticket and so waits for no confirmation.
  EXPECT_EQ(
      fake::calls_on("qz-blocking"),
      (std::vector<std::string>{"SteamAPI_SteamUser_v023", "SteamAPI_ISteamUser_GetSteamID"}));
}

}  // namespace
}  // namespace qz::auth
