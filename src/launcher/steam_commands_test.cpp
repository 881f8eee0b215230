// The accounts' Steam commands and the token commands over a Steam session, through the
// dispatcher, called from a page of the test app: the thread "steam-callbacks" on the fake Steam
// library, and the stand-in of the game service's Steam endpoints beside a real OpenID provider
// (tests/peers/oidc), whose userinfo endpoint serves the profile.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/session.h"
#include "auth/steam_client_thread.h"
#include "auth/steam_state.h"
#include "auth/test_oidc_provider.h"
#include "auth/test_store.h"
#include "launcher/commands.h"
#include "launcher/launcher_test_fixture.h"
#include "platform/testing/fake_steam_api.h"

namespace qz::launcher {
namespace {

using namespace app::testing;
using auth::AuthState;
using auth::CachedToken;
using auth::Session;
using auth::SteamState;
using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;
using test::TestCa;
namespace fake = platform::fake_steam;

// The whole failure text of a command that finds the client slot empty; the sign-in, link and
// check tests expect the same one.
const std::string kNotRunning = "Steam is not running or not yet initialized.";
// The fake library's ticket in hex, and its user's SteamID.
const std::string kTicket = "000102030405060708090a0b0c0d0e0f";
const std::string kSteamId = "76561198000000001";
// The ceiling for expiry times: a lifetime that would pass it is cut to this value instead of
// wrapping round.
constexpr int64_t kLast = std::numeric_limits<int64_t>::max();

// Points the launcher's account states at the test provider and at a Steam client thread of its
// own. Members are built in the order declared, so `ca` exists before `provider` uses it. They are
// destroyed in reverse, so `steam_thread_`, declared last, is asked to stop and joined before the
// rest goes.
class SteamCommandsTest : public testing::LauncherFixture {
 protected:
  SteamCommandsTest() {
    // The fake library's records and scripts are shared by the whole process, so they are cleared
    // before the thread makes its first call. The call counts in the tests start from here.
    fake::reset();
    register_commands(table);
    AuthState& auth = managed<AuthState>();
    auth.http = test::client_trusting(&ca);
    auth.oidc = provider.settings();
    // A frozen clock, holding a copy of `now_`: an expiry can be compared exactly, however long
    // the test takes.
    auth.wall_clock = [now = now_] { return now; };
    SteamState& steam = managed<SteamState>();
    steam.http = test::client_trusting(&ca);
    steam.addresses = provider.steam_addresses();
    // The state and the thread share this slot. A test can take Steam away by giving the state
    // another slot, and bring it back by assigning `running_` again.
    steam.client_slot = running_;
    steam_thread_ = std::jthread([slot = running_](std::stop_token stop) {
      auth::steam_client_thread(slot, fake::library_path(), std::move(stop));
    });
    // Without this wait a command could run before the thread has put its client in the slot, and
    // fail as if Steam were not running.
    EXPECT_TRUE(fake::wait_until([&] { return running_->get() != nullptr; }));
  }

  // Steam is not running: the launcher's client slot stays empty.
  void stop_steam() {
    // The thread keeps running and `running_` keeps its client; only the launcher's view changes,
    // to a slot that no thread here fills.
    managed<SteamState>().client_slot = std::make_shared<auth::SteamClientSlot>();
  }

  // The time the launcher's clock shows, in whole seconds since 1970.
  int64_t now() const {
    return std::chrono::duration_cast<seconds>(now_.time_since_epoch()).count();
  }
  const std::string& game() const { return provider.options().game_resource; }
  const std::string& chat() const { return provider.options().chat_resource; }
  const std::string& web_api() const { return provider.options().web_api_resource; }

  void put(std::string_view key, const std::string& text) {
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(app::store_put_sealed(store.auth, kv::bytes_of(key), kv::bytes_of(text)));
  }
  // A session as a sign-in left it, for a launcher that has not read it yet.
  void seed(const Session& session) { put(app::kAuthSessionKey, auth::write_session(session)); }
  std::optional<Session> stored_session() {
    // Reads the store, not the session the launcher holds in memory. Both a missing session and an
    // unreadable one give nullopt, but the unreadable one also fails the test.
    auto stored = app::store_get_sealed(store.auth, kv::bytes_of(app::kAuthSessionKey));
    EXPECT_TRUE(stored) << stored.error();
    if (!stored || !stored->has_value())
      return std::nullopt;
    auto session = auth::read_session(std::string((*stored)->begin(), (*stored)->end()));
    EXPECT_TRUE(session) << session.error();
    return session ? std::optional(*session) : std::nullopt;
  }
  auth::Session::Steam stored_steam_session() {
    auto session = stored_session();
    // With no session stored, the failure is recorded here and an empty session is returned, so
    // the test goes on to its own checks.
    EXPECT_TRUE(session && std::holds_alternative<Session::Steam>(session->kind));
    return session ? std::get<Session::Steam>(session->kind) : Session::Steam{};
  }

  // The requests the stand-in had at `endpoint` ("auth", "link", "check").
  std::vector<json> steam_requests(const std::string& endpoint) const {
    std::vector<json> out;
    for (const json& request : provider.steam_requests())
      if (request["url"] == "/steam/" + endpoint)
        out.push_back(request);
    return out;
  }
  static size_t ticket_calls() { return fake::ticket_requests().size(); }
  // The three endpoints move to a port on 127.0.0.1 where nothing listens; gives that address.
  std::string service_off_the_network() {
    const std::string at = fmt::format("https://127.0.0.1:{}", test::free_port());
    // The three addresses change together and stay changed until a test assigns
    // `provider.steam_addresses()` again. The returned address has no path, so callers append the
    // endpoint's.
    managed<SteamState>().addresses = std::make_shared<const auth::SteamAddresses>(
        auth::SteamAddresses{.auth_url = Scrambled::of(at + "/steam/auth"),
                             .link_url = Scrambled::of(at + "/steam/link"),
                             .check_url = Scrambled::of(at + "/steam/check")});
    return at;
  }

  // Cut to whole seconds because expiry times are stored in whole seconds; `now()` then loses
  // nothing.
  const system_clock::time_point now_ = std::chrono::floor<seconds>(system_clock::now());
  TestCa ca = TestCa::create(dir.path());
  test::TestOidcProvider provider{ca};
  test::AuthStoreFile file{dir.path()};
  std::shared_ptr<auth::SteamClientSlot> running_ = std::make_shared<auth::SteamClientSlot>();
  std::jthread steam_thread_;
};

TEST_F(SteamCommandsTest, SignInAnswersTheProvidersProfileAndKeepsEveryTokenFromOneNow) {
  const json profile = {{"sub", "steam-player"},
                        {"name", "Ada"},
                        {"username", "ada"},
                        {"custom_data", {{"patcher", {{"channels", json::array()}}}}}};
  provider.set_account(profile);
  // Four different lifetimes, one second apart, so that a token stored with another one's expiry
  // shows up. All four must count from the same clock reading.
  provider.configure_steam(
      {{"expires_in", {{"userinfo", 3600}, {game(), 3601}, {chat(), 3602}, {web_api(), 3603}}}});

  EXPECT_EQ(call("auth_login_steam"), resolved(profile));

  const Session::Steam session = stored_steam_session();
  ASSERT_TRUE(session.userinfo);
  EXPECT_EQ(session.userinfo->expiresAt, now() + 3600);
  std::map<std::string, int64_t> lapses;
  for (const auto& [name, token] : session.resources) {
    lapses[name] = token.expiresAt;
    // The audience inside the token must match the name it is stored under, which catches tokens
    // swapped between resources.
    EXPECT_EQ(test::jwt_claims(token.token)["aud"], name);
  }
  EXPECT_EQ(lapses,
            (std::map<std::string, int64_t>{
                {game(), now() + 3601}, {chat(), now() + 3602}, {web_api(), now() + 3603}}));
  // The profile was fetched with the minted userinfo token.
  EXPECT_EQ(provider.requests_to("/me"), 1u);

  const std::vector<json> sent = steam_requests("auth");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  // Compared as text, not as parsed JSON, so the key's spelling, the lack of spaces and the
  // absence of further fields are part of the check.
  EXPECT_EQ(sent[0]["body"], R"({"ticket":")" + kTicket + R"("})");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  // The ticket was made on the blocking pool, never on a worker.
  EXPECT_EQ(ticket_calls(), 1u);
  // This count shows that the call was recorded at all; without it the loop below would also pass
  // if nothing had been.
  EXPECT_EQ(fake::count("SteamAPI_ISteamUser_GetAuthSessionTicket"), 1u);
  for (const std::string& name : fake::calls_on("qz-worker"))
    EXPECT_NE(name, "SteamAPI_ISteamUser_GetAuthSessionTicket");
}

TEST_F(SteamCommandsTest, TokenCommandsHandOutFreshTokensAndRenewLapsedOnesThroughANewTicket) {
  ASSERT_TRUE(call("auth_login_steam").ok);
  const Session::Steam first = stored_steam_session();

  // Fresh: handed out as minted, nothing sent.
  EXPECT_EQ(call("auth_chat_token"), resolved(first.resources.at(chat()).token));
  EXPECT_EQ(steam_requests("auth").size(), 1u);
  EXPECT_EQ(ticket_calls(), 1u);

  // Minted to last 60 s: lapsed at once, so the next token comes from a new exchange. (The
  // userinfo token lasts, so that the sign-in's profile fetch needs none.)
  provider.configure_steam({{"expires_in", {{"userinfo", 3600}, {game(), 60}, {chat(), 60}}}});
  // The second exchange. It replaces the fresh tokens of the first sign-in, so both the game's and
  // the chat's now have only 60 s left.
  ASSERT_TRUE(call("auth_login_steam").ok);
  EXPECT_EQ(stored_steam_session().resources.at(game()).expiresAt, now() + 60);
  Answer game_token = call("auth_game_token");
  ASSERT_TRUE(game_token.ok) << game_token.value;
  EXPECT_EQ(test::jwt_claims(game_token.value.get<std::string>())["aud"], game());
  EXPECT_EQ(game_token.value, stored_steam_session().resources.at(game()).token);
  // Three exchanges, each with a ticket of its own: two sign-ins and one renewal. The chat token
  // handed out earlier added none.
  EXPECT_EQ(steam_requests("auth").size(), 3u);
  EXPECT_EQ(ticket_calls(), 3u);

  // The renewal's answer lacks the chat: the new session holds what it gave.
  provider.configure_steam({{"resources", {game(), web_api()}}});
  // The chat token is renewed because the game's renewal also left it at 60 s. The command fails
  // only after the new session was saved, which is why the store has lost the chat but holds the
  // game.
  EXPECT_EQ(call("auth_chat_token"), rejected("Steam auth returned no token for " + chat()));
  EXPECT_FALSE(stored_steam_session().resources.contains(chat()));
  EXPECT_TRUE(stored_steam_session().resources.contains(game()));
}

TEST_F(SteamCommandsTest, SixteenTokenCommandsOverALapsedTokenMakeOneExchange) {
  // Two ways to be lapsed: the game token ends exactly now, with 0 s left, and the chat token
  // ended at 0, the start of 1970. Neither may be handed out.
  seed(Session{Session::Steam{CachedToken{"ui-lapsed", now()},
                              {{game(), {"game-lapsed", now()}}, {chat(), {"chat-lapsed", 0}}}}});
  // The calls are begun in one loop and awaited in another, so that they overlap. Waiting inside
  // the first loop would run them one by one and would not test the sharing.
  std::vector<std::shared_ptr<framework::TestCall>> calls;
  for (int i = 0; i < 16; ++i)
    calls.push_back(begin(i % 2 == 0 ? "auth_chat_token" : "auth_game_token", json::object()));
  // Eight calls ask for each resource. As a set, sixteen answers shrink to two tokens if every
  // caller got the result of the same exchange; a second exchange would add others.
  std::set<std::string> tokens;
  for (const auto& record : calls) {
    Answer answer = wait_answer(*record);
    ASSERT_TRUE(answer.ok) << answer.value;
    tokens.insert(answer.value.get<std::string>());
  }
  const Session::Steam renewed = stored_steam_session();
  EXPECT_EQ(tokens,
            (std::set{renewed.resources.at(chat()).token, renewed.resources.at(game()).token}));
  EXPECT_EQ(steam_requests("auth").size(), 1u);
  EXPECT_EQ(ticket_calls(), 1u);
}

TEST_F(SteamCommandsTest, FailedSignInsNameTheirCauseAndKeepThePreviousSession) {
  // Gives the cases a good session to lose: each failure below must leave it in place, both in the
  // store and in memory.
  ASSERT_TRUE(call("auth_login_steam").ok);
  const std::string decoding =
      "Invalid response from Steam auth API: error decoding response body: ";
  // 200 nested arrays. The reader gives up at the 129th opening bracket, hence column 129 in the
  // expected text, and never gets to the closing ones.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  std::string huge = "[";
  // 250,000 times 8 characters makes a body of about 2 MB. It still fails on its first element: an
  // answer may be an array, whose first place belongs to the userinfo token, and 1234567 is not
  // one.
  for (int i = 0; i < 250'000; ++i)
    huge += "1234567,";
  huge += "1]";
  struct Case {
    std::string what;
    int status = 200;
    std::string body;
    std::string text;
  };
  // The texts are compared whole, positions included. The cut body, for example, is 37 characters
  // long and ends inside a key, so it reports the end of input in a string at column 37. In the
  // body that is not UTF-8, each of the two bad bytes becomes one U+FFFD.
  const std::vector<Case> cases = {
      {"refused", 401, R"({"error":"bad ticket"})",
       R"(Steam authentication failed (401 Unauthorized): {"error":"bad ticket"})"},
      {"a body that is not UTF-8", 500, "down \xff\xfe now",
       "Steam authentication failed (500 Internal Server Error): down \uFFFD\uFFFD now"},
      {"an unknown status", 599, "", "Steam authentication failed (599 <unknown status code>): "},
      {"no tokens", 200, "{}", decoding + "missing field `userinfo`"},
      {"a negative lifetime", 200,
       R"({"userinfo":{"access_token":"u","expires_in":-1},"resources":{}})",
       decoding + "invalid value: integer `-1`, expected u64"},
      {"a fractional lifetime", 200,
       R"({"userinfo":{"access_token":"u","expires_in":0.5},"resources":{}})",
       decoding + "invalid type: floating point `0.5`, expected u64"},
      {"a page", 200, "<!doctype html><title>Sign in</title>",
       decoding + "expected value at line 1 column 1"},
      {"cut short", 200, R"({"userinfo":{"access_token":"u","expi)",
       decoding + "EOF while parsing a string at line 1 column 37"},
      {"nested deep", 200, deep, decoding + "recursion limit exceeded at line 1 column 129"},
      {"huge", 200, huge,
       decoding + "invalid type: integer `1234567`, expected struct MintedToken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stored bytes themselves, taken afresh for each case, so any rewrite that changes them is
    // noticed, not just a different session.
    const std::string before = file.stored_hex(app::kAuthSessionKey);
    const Session::Steam previous = stored_steam_session();
    provider.script_steam("auth", c.status, c.body);
    EXPECT_EQ(call("auth_login_steam"), rejected(c.text));
    EXPECT_EQ(file.stored_hex(app::kAuthSessionKey), before);
    // Still the session in memory: its fresh token is handed out without an exchange.
    const size_t exchanges = steam_requests("auth").size();
    EXPECT_EQ(call("auth_chat_token"), resolved(previous.resources.at(chat()).token));
    EXPECT_EQ(steam_requests("auth").size(), exchanges);
  }
}

TEST_F(SteamCommandsTest, FailedSignInsBeforeOrWithoutAnAnswer) {
  struct Case {
    std::string what;
    // Runs after the loop has restored the slot and the addresses, so a case sets up only its own
    // trouble.
    std::function<void()> arrange;
    std::string text;  // the start of the failure text
    size_t exchanges = 0;
  };
  // Declared before the table because a case's lambda assigns it by reference. It stays empty
  // until that case runs, and that switches on the longer check at the end of the loop. The case
  // must stay last, since the address is never cleared.
  std::string closed;
  const std::vector<Case> cases = {
      {"Steam not running", [&] { stop_steam(); }, kNotRunning},
      {"the ticket refused by Steam",
       [] {
         fake::script_ticket({{1, 2}, {}, {fake::Confirmation(2)}});
       },
       "Steam ticket creation failed: "},
      {"a ticket the service does not know",
       [] {
         fake::script_ticket({{9, 9}, {}, {fake::Confirmation(1)}});
       },
       R"(Steam authentication failed (401 Unauthorized): {"error":"invalid ticket"})", 1},
      {"a redirect, not followed",
       [&] {
         // The redirect points back at the same endpoint. A client that followed it would make a
         // second request there, so the expected count of exactly one shows that it was not
         // followed.
         provider.script_steam("auth", 307, "moved", {{"location", "/steam/auth"}});
       },
       "Steam authentication failed (307 Temporary Redirect): moved", 1},
      {"nothing listening", [&] { closed = service_off_the_network() + "/steam/auth"; },
       "Steam auth request failed: error sending request for url ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t exchanges = steam_requests("auth").size();
    SteamState& steam = managed<SteamState>();
    // Undoes what the case before may have changed: the emptied slot or the moved addresses.
    steam.client_slot = running_;
    steam.addresses = provider.steam_addresses();
    c.arrange();
    Answer answer = call("auth_login_steam");
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.text)) << answer.value;
    // Tells how far the attempt got: 0 when it failed before the service was reached, 1 when the
    // service answered.
    EXPECT_EQ(steam_requests("auth").size(), exchanges + c.exchanges);
    if (!closed.empty()) {
      EXPECT_TRUE(answer.value.get<std::string>().starts_with(
          c.text + closed + "): Failed to connect to 127.0.0.1 port "))
          << answer.value;
    }
  }
  // Nobody had signed in before these cases, so an empty value means that no failure stored a
  // session.
  EXPECT_EQ(file.stored_hex(app::kAuthSessionKey), "");
  EXPECT_EQ(kNotRunning.size(), 44u);
}

TEST_F(SteamCommandsTest, LifetimesCountFromTheExchangesNowAndStopAtTheLargestValue) {
  // The longest lifetime that still fits: `now() + room` is exactly `kLast`. One second more, used
  // for "past", would overflow and has to stop at the same value.
  const auto room = static_cast<uint64_t>(kLast - now());
  // Tokens come in both accepted forms, as an array of token and lifetime and as an object.
  // "twice" appears two times and the later entry counts, giving "t2" with 2 s. "widest" has the
  // largest 64-bit unsigned lifetime, which must be read without error before it is cut. Doubled
  // braces are the format string's way to write one.
  provider.script_steam(
      "auth", 200,
      fmt::format(R"({{"userinfo":["ui",3600],"resources":{{"zero":["z",0],)"
                  R"("widest":["w",18446744073709551615],"fits":["f",{}],"past":["p",{}],)"
                  R"("twice":["t1",1],"twice":{{"access_token":"t2","expires_in":2}}}}}})",
                  room, room + 1));
  // Saved, then the profile is asked for with the userinfo token, which the provider never minted.
  EXPECT_EQ(call("auth_login_steam"), rejected("userinfo fetch failed: 401 Unauthorized"));
  EXPECT_EQ(stored_session(), (Session{Session::Steam{CachedToken{"ui", now() + 3600},
                                                      {{"zero", {"z", now()}},
                                                       {"widest", {"w", kLast}},
                                                       {"fits", {"f", kLast}},
                                                       {"past", {"p", kLast}},
                                                       {"twice", {"t2", now() + 2}}}}}));
}

TEST_F(SteamCommandsTest, LinkWithNobodySignedInIsSessionExpiredBeforeSteamIsAsked) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "Steam running" : "Steam not running");
    if (!running)
      stop_steam();
    // The same answer in both rounds proves the order: if Steam were looked at first, the second
    // round would fail with `kNotRunning`.
    EXPECT_EQ(call("steam_link_account"), rejected("SessionExpired"));
  }
  EXPECT_EQ(ticket_calls(), 0u);
  EXPECT_EQ(provider.steam_requests().size(), 0u);
}

TEST_F(SteamCommandsTest, LinkWhileSteamIsNotRunningFailsAfterTheGameTokenWasFetched) {
  // Such a session starts with a refresh token and no game token, so the link command has to go to
  // the provider before it has anything to send.
  seed(Session{Session::Oidc{provider.mint_refresh_token(), auth::kGrantVersion}});
  stop_steam();
  EXPECT_EQ(call("steam_link_account"), rejected(kNotRunning));
  // The getter redeemed the refresh token for the game token first.
  EXPECT_EQ(provider.requests_to("/token"), 1u);
  EXPECT_EQ(ticket_calls(), 0u);
  EXPECT_EQ(provider.steam_requests().size(), 0u);
}

TEST_F(SteamCommandsTest, LinkSendsTheTicketWithTheGameTokenAndAnyTwoHundredIsSuccess) {
  ASSERT_TRUE(call("auth_login_steam").ok);
  const std::string game_token = stored_steam_session().resources.at(game()).token;

  // The stand-in checks the game token at the provider and answers 204.
  EXPECT_EQ(call("steam_link_account"), resolved(nullptr));
  std::vector<json> sent = steam_requests("link");
  ASSERT_EQ(sent.size(), 1u);
  // The body carries the very token that the sign-in stored; as it is fresh, no exchange comes in
  // between.
  EXPECT_EQ(sent[0]["body"], R"({"ticket":")" + kTicket + R"(","token":")" + game_token + R"("})");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  // One for the sign-in and one for the link: a ticket is not used again.
  EXPECT_EQ(ticket_calls(), 2u);

  struct Case {
    std::string what;
    int status = 0;  // 0: not scripted
    std::string body;
    std::string text;  // "": success
  };
  // Only the status decides: the first body is not JSON and still counts as success, while the 308
  // fails even though it names a place to go.
  const std::vector<Case> cases = {
      {"a body that is no JSON", 200, "linked, thank you", ""},
      {"refused", 403, "not yours", "Steam link failed (403 Forbidden): not yours"},
      {"a redirect, not followed", 308, "moved",
       "Steam link failed (308 Permanent Redirect): moved"},
      {"nothing listening", 0, "", "Steam link request failed: error sending request for url ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    managed<SteamState>().addresses = provider.steam_addresses();
    // A copy, because the free port is known only once the case runs and is appended then. An
    // empty text still means success.
    std::string text = c.text;
    // The location header goes out with every scripted answer but matters only for the redirect.
    // It names the link endpoint itself, so following it would raise the count checked below.
    if (c.status != 0)
      provider.script_steam("link", c.status, c.body, {{"location", "/steam/link"}});
    else
      text += service_off_the_network() + "/steam/link): Failed to connect to 127.0.0.1 port ";
    const size_t links = steam_requests("link").size();
    Answer answer = call("steam_link_account");
    if (text.empty()) {
      EXPECT_EQ(answer, resolved(nullptr));
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_TRUE(answer.value.get<std::string>().starts_with(text)) << answer.value;
    }
    // The comparison adds 1 for a scripted case and 0 for the dead port, where no request can
    // arrive.
    EXPECT_EQ(steam_requests("link").size(), links + (c.status != 0));
  }
}

TEST_F(SteamCommandsTest, LinkWithATokenTheProviderNeverSignedIsRefusedByTheService) {
  // The stored expiry lies an hour ahead, so the launcher takes the token for fresh and sends it
  // as it is. It does not check the signature; the refusal comes from the service.
  seed(Session{Session::Steam{CachedToken{"ui", now() + 3600},
                              {{game(), {"forged.game.token", now() + 3600}}}}});
  EXPECT_EQ(call("steam_link_account"),
            rejected(R"(Steam link failed (403 Forbidden): {"error":"invalid token"})"));
}

TEST_F(SteamCommandsTest, CheckSendsTheSteamIdAsTextAndAnswersBothKeys) {
  provider.configure_steam(
      {{"check",
        {{kSteamId, {{"exists", false}}},
         {"76561198000000002", json::array({false})},
         {"76561198000000003", json::array({true, "Ada"})},
         {"18446744073709551615", {{"exists", true}, {"steam_name", "Bo"}}}}}});
  struct Case {
    uint64_t steam_id;
    json answer;
  };
  // Both keys are expected in every answer, with null for a missing name. 18446744073709551615 is
  // the largest 64-bit unsigned value; a signed number or a double could not hold it exactly, so
  // it shows why the ID travels as text.
  const std::vector<Case> cases = {
      {76561198000000001ull, {{"exists", false}, {"steam_name", nullptr}}},
      {76561198000000002ull, {{"exists", false}, {"steam_name", nullptr}}},
      {76561198000000003ull, {{"exists", true}, {"steam_name", "Ada"}}},
      {18446744073709551615ull, {{"exists", true}, {"steam_name", "Bo"}}},
      {76561198000000009ull, {{"exists", false}, {"steam_name", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steam_id);
    // The user changes while the same client stays in its slot, so an ID remembered from an
    // earlier call would fail the body check below.
    fake::set_steam_id(c.steam_id);
    EXPECT_EQ(call("steam_check_account"), resolved(c.answer));
    const json sent = steam_requests("check").back();
    EXPECT_EQ(sent["body"], R"({"steam_id":")" + std::to_string(c.steam_id) + R"("})");
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    EXPECT_FALSE(sent["headers"].contains("authorization"));
  }
  // Each SteamID was read on the blocking pool; no ticket was made.
  std::vector<std::string> reads;
  for (size_t i = 0; i < cases.size(); ++i)
    reads.insert(reads.end(), {"SteamAPI_SteamUser_v023", "SteamAPI_ISteamUser_GetSteamID"});
  // Five cases with two calls each make ten entries, compared in order. Any further Steam call on
  // that pool, or an ID read on another thread, would break the match.
  EXPECT_EQ(fake::calls_on("qz-blocking"), reads);
  EXPECT_EQ(ticket_calls(), 0u);
}

TEST_F(SteamCommandsTest, CheckFailuresNameTheirCause) {
  const std::string decoding = "Invalid check response: error decoding response body: ";
  struct Case {
    std::string what;
    int status = 0;  // 0: not scripted
    std::string body;
    std::string text;  // the start of the failure text
  };
  // A positive status is scripted, 0 moves the endpoints to a dead port and -1 takes Steam away.
  // The last must stay at the end, because the loop restores the addresses but not the client
  // slot. A repeated `exists` is an error, unlike a repeated resource name in a sign-in's answer,
  // where the later one counts.
  const std::vector<Case> cases = {
      {"no exists", 200, R"({"steam_name":"Ada"})", decoding + "missing field `exists`"},
      {"exists twice", 200, R"({"exists":true,"exists":false})",
       decoding + "duplicate field `exists`"},
      {"a page", 200, "<html></html>", decoding + "expected value at line 1 column 1"},
      {"down", 500, "try later", "Steam check failed (500 Internal Server Error): try later"},
      {"a redirect, not followed", 302, "", "Steam check failed (302 Found): "},
      {"nothing listening", 0, "", "Steam check request failed: error sending request for url ("},
      {"Steam not running", -1, "", kNotRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    managed<SteamState>().addresses = provider.steam_addresses();
    std::string text = c.text;
    if (c.status > 0)
      provider.script_steam("check", c.status, c.body, {{"location", "/steam/check"}});
    else if (c.status == 0)
      text += service_off_the_network() + "/steam/check): Failed to connect to 127.0.0.1 port ";
    else
      stop_steam();
    const size_t checks = steam_requests("check").size();
    Answer answer = call("steam_check_account");
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(text)) << answer.value;
    EXPECT_EQ(steam_requests("check").size(), checks + (c.status > 0));
  }
}

}  // namespace
}  // namespace qz::launcher
