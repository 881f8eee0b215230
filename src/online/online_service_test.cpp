// The online services' requests against the stand-in of the service's web API
// (tests/peers/online/service.mjs, real tRPC procedures), through the command table where a
// command serves them: the unread summary, the feature flags, the emblems and the account list.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/local_store.h"
#include "auth/account_settings.h"
#include "auth/auth_state.h"
#include "auth/session.h"
#include "auth/steam_state.h"
#include "online/feature_flags.h"
#include "online/online_commands.h"
#include "online/online_fixture.h"
#include "online/test_online_service.h"
#include "online/unread_summary.h"
#include "testing/temp_dir.h"

namespace qz::online {
namespace {

using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;

const std::string kFlagKey = "tesckey-flagonly";
const std::string kServiceChatToken = "chat-token-1";
using testing::kWebApiResource;
const std::string kServiceWebToken = "web-token-1";
// Comes after an operation's own prefix when an answer arrived but could not be decoded.
const std::string kDecoding = "error decoding response body: ";

class OnlineServiceTest : public testing::OnlineFixture {
 protected:
  static void SetUpTestSuite() { start_service(kFlagKey); }

  // The chat page and the watcher's settings keep their defaults, as no test here uses them.
  OnlineServiceTest() {
    register_online_commands(table,
                             {.web_api_base = base(), .feature_flag_key = Scrambled::of(kFlagKey)});
  }

  // Writes to the same sealed store the commands read, so they find the text as if it had been
  // saved earlier. A failed ASSERT ends only this helper and not the calling test, though it marks
  // the test as failed.
  void put(std::string_view key, const std::string& text) {
    ASSERT_TRUE(app::store_put_sealed(store.auth, kv::bytes_of(key), kv::bytes_of(text)));
  }
  // The answer's JSON text, its members in the order the page gets them.
  std::string answer_text(const std::string& command, json body = json::object()) {
    // The raw text is needed because parsing into nlohmann::json would sort the members and lose
    // their order.
    auto answer = begin(command, std::move(body))->wait(std::chrono::minutes(2));
    if (!answer)
      return "<no answer>";
    // The text is JSON in both cases, so a failure message stands in quotes; expected texts have
    // to include them.
    return (answer->ok ? "resolved " : "rejected ") + answer->text;
  }
  // The names of the headers of a logged request.
  static std::set<std::string> header_names(const json& request) {
    // A set of bare names lets a test demand exactly these headers, so an extra one is noticed as
    // well as a missing one.
    std::set<std::string> names;
    for (const auto& [name, value] : request["headers"].items())
      names.insert(name);
    return names;
  }
  // The values of the query parameter `name` of a logged request, as URLSearchParams read them.
  static std::vector<std::string> param(const json& request, const std::string& name) {
    // Collects every value and not just the first, so a parameter sent twice shows up. One that
    // was not sent gives an empty list.
    std::vector<std::string> values;
    for (const json& pair : request["params"])
      if (pair[0] == name)
        values.push_back(pair[1].get<std::string>());
    return values;
  }
};

// What a summary answer should give: the counts, or the failure text.
using Outcome = std::variant<SummaryCounts, std::string>;

// The counts are u32, and nothing is converted to fit: negative numbers, strings, fractions and
// 4294967296, one above the largest, are failures and not zeros.
TEST_F(OnlineServiceTest, UnreadSummaryAnswersGiveTheCountsOrTheAnswerFailure) {
  const std::string bad = "invalid unread response: " + kDecoding;
  struct Case {
    std::string what;
    json data;             // the procedure's data, answered by tRPC
    std::string raw = {};  // or this whole body instead
    // Holds either kind of expectation, so good and bad answers share one table; the loop picks
    // its checks by the alternative held.
    Outcome outcome;
  };
  // SummaryCounts takes guild, lobby and pms in this order, as "every count" shows. `total` stands
  // in when lobby is missing or null, so a total of 7 alone gives {0, 7, 0}, but a lobby of 0 is
  // kept and beats it. Other missing counts are 0. Null is accepted for lobby and refused for
  // total.
  const std::vector<Case> cases = {
      {"total alone", {{"total", 7}}, "", SummaryCounts{0, 7, 0}},
      {"lobby null", {{"total", 7}, {"lobby", nullptr}}, "", SummaryCounts{0, 7, 0}},
      {"lobby 0", {{"total", 7}, {"lobby", 0}}, "", SummaryCounts{0, 0, 0}},
      {"every count",
       {{"total", 9}, {"lobby", 4}, {"guild", 2}, {"pms", 4294967295}},
       "",
       SummaryCounts{2, 4, 4294967295}},
      {"empty", json::object(), "", SummaryCounts{0, 0, 0}},
      {"extra members",
       {{"total", 3}, {"mood", {{"x", json::array({1, nullptr})}}}},
       "",
       SummaryCounts{0, 3, 0}},
      {"total null", {{"total", nullptr}}, "", bad + "invalid type: null, expected u32"},
      {"a negative count", {{"guild", -1}}, "", bad + "invalid value: integer `-1`, expected u32"},
      {"too large a count",
       {{"pms", 4294967296}},
       "",
       bad + "invalid value: integer `4294967296`, expected u32"},
      {"a string", {{"lobby", "3"}}, "", bad + "invalid type: string \"3\", expected u32"},
      {"data null", nullptr, "", bad + "invalid type: null, expected struct UnreadSummary"},
      {"no data", nullptr, R"({"result":{}})", bad + "missing field `data`"},
      {"a fraction", nullptr, R"({"result":{"data":{"total":1.0}}})",
       bad + "invalid type: floating point `1.0`, expected u32"},
      {"an exponent", nullptr, R"({"result":{"data":{"total":1e2}}})",
       bad + "invalid type: floating point `100.0`, expected u32"},
      {"result twice", nullptr, R"({"result":{"data":{}},"result":{"data":{}}})",
       bad + "duplicate field `result`"},
      {"undeclared members around", nullptr,
       R"( {"id":null,"result":{"type":"data","data":{"total":5}},"jsonrpc":"2.0"} )",
       SummaryCounts{0, 5, 0}},
      {"trailing text", nullptr, R"({"result":{"data":{}}} x)",
       bad + "trailing characters at line 1 column 24"},
      {"a page", nullptr, "<!doctype html><title>Maintenance</title>",
       bad + "expected value at line 1 column 1"},
  };
  // Set once for all cases: the configure calls in the loop change the data and leave the tokens
  // standing.
  service().configure({{"tokens", json::array({kServiceChatToken})}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A raw body replaces the whole tRPC answer, so the wrapping itself can be broken. In the case
    // with trailing text the JSON takes 22 characters and the blank one more, which puts the 'x'
    // at column 24.
    if (c.raw.empty())
      service().configure({{"data", {{"chat.unread", c.data}}}});
    else
      service().script("/trpc/chat.unread", {{"body", c.raw}});
    auto counts = fetch_unread_summary(*client(), base(), "public", kServiceChatToken);
    if (std::holds_alternative<SummaryCounts>(c.outcome)) {
      // ASSERT and not EXPECT, because the next line reads a value that is there only on success.
      ASSERT_TRUE(counts) << counts.error();
      EXPECT_EQ(*counts, std::get<SummaryCounts>(c.outcome));
    } else {
      ASSERT_FALSE(counts);
      EXPECT_EQ(counts.error(), std::get<std::string>(c.outcome));
    }
  }
}

TEST_F(OnlineServiceTest, UnreadSummaryIsAskedWithTheBearerTokenAloneUnderTheRealmsPrefix) {
  service().configure(
      {{"tokens", json::array({kServiceChatToken})}, {"data", {{"chat.unread", {{"total", 1}}}}}});
  // Only the exact spelling "ptr" leads to the prefixed path; "PTR" and an empty realm go to the
  // public one.
  for (const std::string realm : {"ptr", "PTR", ""})
    ASSERT_TRUE(fetch_unread_summary(*client(), base(), realm, kServiceChatToken));
  const std::vector<json> requests = service().requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::string> paths = {"/ptr-trpc/chat.unread", "/trpc/chat.unread",
                                          "/trpc/chat.unread"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["method"], "GET");
    EXPECT_EQ(requests[i]["path"], paths[i]);
    EXPECT_EQ(requests[i]["query"], "");
    EXPECT_EQ(requests[i]["headers"]["authorization"], "Bearer " + kServiceChatToken);
    // The exact set shows that the client adds no header of its own, such as a user agent, beyond
    // host and accept.
    EXPECT_EQ(header_names(requests[i]),
              (std::set<std::string>{"host", "accept", "authorization"}));
  }
}

TEST_F(OnlineServiceTest, RefusedStatusesAndBrokenAnswersGiveTheOperationsTexts) {
  service().configure({{"tokens", json::array({kServiceChatToken})}});
  const std::string url = base() + "/trpc/chat.unread";
  auto fetch = [&](std::string_view token) {
    return fetch_unread_summary(*client(), base(), "public", token);
  };

  // tRPC's own UNAUTHORIZED for a token it does not know.
  auto refused = fetch("someone-elses");
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "unread request failed: HTTP status client error (401 Unauthorized) for url (" + url + ")");
  // The text may reach the page or a log, so even a refused token must not appear in it.
  EXPECT_EQ(refused.error().find("someone-elses"), std::string::npos);

  // The body alone would decode to three zero counts; the status has to win, or an outage would
  // look like an empty inbox.
  service().script("/trpc/chat.unread", {{"status", 503}, {"body", R"({"result":{"data":{}}})"}});
  auto down = fetch(kServiceChatToken);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(),
            "unread request failed: HTTP status server error (503 Service Unavailable) for url (" +
                url + ")");

  // A redirect is not followed with the token: its body is read as the answer.
  service().script("/trpc/chat.unread",
                   {{"status", 302}, {"headers", {{"location", base() + "/elsewhere"}}}});
  auto moved = fetch(kServiceChatToken);
  ASSERT_FALSE(moved);
  // The scripted redirect has no body, so decoding ends at column 0. The 302 itself is not
  // reported as a failed status.
  EXPECT_EQ(moved.error(), "invalid unread response: " + kDecoding +
                               "EOF while parsing a value at line 1 column 0");
  // The last request logged is still the first address, so nothing was sent on to /elsewhere.
  EXPECT_EQ(service().requests().back()["path"], "/trpc/chat.unread");

  // 50 MB that is not JSON: refused at its first byte.
  service().script("/trpc/chat.unread", {{"fill", {{"byte", "<"}, {"size", 50 << 20}}}});
  auto page = fetch(kServiceChatToken);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(),
            "invalid unread response: " + kDecoding + "expected value at line 1 column 1");

  // A head that announces a body which never comes.
  service().script("/trpc/chat.unread", {{"fault", "headers-only"}});
  // The head did arrive, so the request counts as answered and the failure is an invalid response.
  // A connection cut before the head, as in the next step, is a failed request and has the other
  // prefix.
  auto headless = fetch(kServiceChatToken);
  ASSERT_FALSE(headless);
  EXPECT_TRUE(headless.error().starts_with(
      "invalid unread response: error reading response body for url (" + url + "): "))
      << headless.error();

  // The connection cut before any answer.
  service().script("/trpc/chat.unread", {{"fault", "cut"}});
  auto cut = fetch(kServiceChatToken);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("unread request failed: error sending request for url (" +
                                      url + "): "))
      << cut.error();

  // Nobody listening.
  auto nobody =
      fetch_unread_summary(*client(), "https://127.0.0.1:" + std::to_string(test::free_port()),
                           "public", kServiceChatToken);
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().starts_with("unread request failed: error sending request for url ("))
      << nobody.error();
  // Pointers avoid copying the results. `refused` was asked for with a different token, which has
  // its own check above.
  for (const auto* failure : {&refused, &down, &moved, &page, &headless, &cut, &nobody})
    EXPECT_EQ(failure->error().find(kServiceChatToken), std::string::npos);
}

// The player comes from the stored profile and not from the page, which sends just the realm and
// the session. A profile that cannot be used leaves userId out and does not fail the request.
TEST_F(OnlineServiceTest, FeatureFlagsNameTheEnvironmentSessionAndStoredPlayer) {
  struct Case {
    std::string what;
    std::string realm;
    std::string session_id;
    std::optional<std::string> stored_profile;  // the text under "auth_profile"
    std::string environment;
    std::vector<std::string> user_id;
    std::string query;  // as sent
  };
  const std::string head = "appName=DaziRUDA-launcher&environment=";
  // The environment is "ptr" for exactly that spelling and "public" otherwise, so "Ptr" is public.
  // Values are percent-encoded, with a blank as %20 and '+' as %2B: "a+b/c d" becomes
  // a%2Bb%2Fc%20d. An empty session is still sent, with nothing after the '='.
  const std::vector<Case> cases = {
      {"nobody signed in", "ptr", "s-1", std::nullopt, "ptr", {}, head + "ptr&sessionId=s-1"},
      {"ptr in capitals",
       "Ptr",
       "a+b/c d",
       std::nullopt,
       "public",
       {},
       head + "public&sessionId=a%2Bb%2Fc%20d"},
      {"an empty realm and session",
       "",
       "",
       std::nullopt,
       "public",
       {},
       head + "public&sessionId="},
      {"a stored profile",
       "public",
       "",
       R"({"sub":"x+y/z w","name":null})",
       "public",
       {"x+y/z w"},
       head + "public&sessionId=&userId=x%2By%2Fz%20w"},
      {"a profile without sub",
       "ptr",
       "s-3",
       R"({"name":"no sub"})",
       "ptr",
       {},
       head + "ptr&sessionId=s-3"},
      {"a profile that is not JSON", "ptr", "s-4", "\xff{", "ptr", {}, head + "ptr&sessionId=s-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().reset();
    managed<auth::AuthState>().profile_cache.set(std::nullopt);
    // A stored profile stays in the store for the cases that follow. The cases without one
    // therefore come first, and a new one without a profile belongs among them.
    if (c.stored_profile)
      put(app::kAuthProfileKey, *c.stored_profile);
    EXPECT_EQ(call("feature_flags", json{{"realm", c.realm}, {"sessionId", c.session_id}}),
              resolved(json::array()));
    const std::vector<json> requests = service().requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& sent = requests[0];
    EXPECT_EQ(sent["path"], "/rest/features/frontend");
    // The raw query fixes the encoding; the parsed values below show that the service gets the
    // original text back from it.
    EXPECT_EQ(sent["query"], c.query);
    // What the service reads from it.
    EXPECT_EQ(param(sent, "appName"), std::vector<std::string>{"DaziRUDA-launcher"});
    EXPECT_EQ(param(sent, "environment"), std::vector<std::string>{c.environment});
    EXPECT_EQ(param(sent, "sessionId"), std::vector<std::string>{c.session_id});
    EXPECT_EQ(param(sent, "userId"), c.user_id);
    // The key as it is, and nothing else the client did not add itself.
    EXPECT_EQ(sent["headers"]["authorization"], kFlagKey);
    EXPECT_EQ(header_names(sent), (std::set<std::string>{"host", "accept", "authorization"}));
  }
}

TEST_F(OnlineServiceTest, FeatureFlagsAnswerTheEnabledNamesInOrder) {
  const std::string bad = "invalid feature flag response: " + kDecoding;
  struct Case {
    std::string what;
    // Kept as text because a JSON object could not hold the same member twice, which the last case
    // needs.
    std::string body;
    Answer answer;
  };
  // A toggle without `enabled` counts as off, so "quiet" is dropped, but an explicit null there is
  // refused. The same goes for `toggles`: missing means an empty list, null is a failure. Order
  // and repeated names are kept, and one toggle without a name fails the whole answer.
  const std::vector<Case> cases = {
      {"no toggles", "{}", resolved(json::array())},
      {"an empty list", R"({"toggles":[]})", resolved(json::array())},
      {"mixed",
       R"({"toggles":[{"name":"halloween","enabled":true},{"name":"quiet"},)"
       R"({"name":"x","enabled":false,"description":"off"},{"enabled":true,"name":"b"}],"v":2})",
       resolved(json::array({"halloween", "b"}))},
      {"a name twice", R"({"toggles":[{"name":"a","enabled":true},{"name":"a","enabled":true}]})",
       resolved(json::array({"a", "a"}))},
      {"a toggle without a name", R"({"toggles":[{"name":"a","enabled":true},{"enabled":true}]})",
       rejected(bad + "missing field `name`")},
      {"toggles null", R"({"toggles":null})",
       rejected(bad + "invalid type: null, expected a sequence")},
      {"a null toggle", R"({"toggles":[null]})",
       rejected(bad + "invalid type: null, expected struct Toggle")},
      {"enabled null", R"({"toggles":[{"name":"a","enabled":null}]})",
       rejected(bad + "invalid type: null, expected a boolean")},
      {"a field twice", R"({"toggles":[{"name":"a","name":"b"}]})",
       rejected(bad + "duplicate field `name`")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().configure({{"flags", c.body}});
    EXPECT_EQ(call("feature_flags", json{{"realm", "public"}, {"sessionId", "s"}}), c.answer);
  }
}

TEST_F(OnlineServiceTest, AFeatureFlagKeyTheServiceRefusesStaysOutOfTheText) {
  // Built with the launcher's own function, so the URL in the expected text is the one requested.
  // The fetch is called directly because the registered commands hold the right key.
  const std::string url = feature_flags_url(base(), "public", "s", std::nullopt);
  auto refused = fetch_feature_flags(*client(), url, Scrambled::of("wrongkey-refused"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "feature flag request failed: HTTP status client error (401 Unauthorized) for url (" +
                url + ")");
  EXPECT_EQ(refused.error().find("wrongkey"), std::string::npos);
}

TEST_F(OnlineServiceTest, EmblemNamesReachTheProcedureExactlyAndTheNumberIsAnswered) {
  // The names try what encoding could damage: a quote and a backslash, two-byte characters and a
  // four-byte one. The numbers include both ends of the u32 range, so 0 must come back as a number
  // and not as "no emblem".
  const json emblems = {{"a\"b\\c", 11},
                        {"\xC3\xA9 \xC3\xBC", 12},
                        {"\xF0\x9F\x98\x80", 13},
                        {"zero", 0},
                        {"max", 4294967295u}};
  service().configure({{"emblems", emblems}});
  struct Case {
    std::string name;
    std::string realm;
    Answer answer;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c", "public", resolved(11), "/trpc/arsenal.emblem"},
      {"\xC3\xA9 \xC3\xBC", "ptr", resolved(12), "/ptr-trpc/arsenal.emblem"},
      {"\xF0\x9F\x98\x80", "PTR", resolved(13), "/trpc/arsenal.emblem"},
      {"zero", "ptr", resolved(0), "/ptr-trpc/arsenal.emblem"},
      {"max", "", resolved(4294967295u), "/trpc/arsenal.emblem"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("account_emblem", json{{"name", c.name}, {"realm", c.realm}}), c.answer)
        << c.name;
  const std::vector<json> requests = service().requests();
  // Each call waits for its answer before the next begins, so the requests are logged in the order
  // of the cases and can be matched by index.
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i]["path"], cases[i].path);
    const std::vector<std::string> input = {json{{"username", cases[i].name}}.dump()};
    EXPECT_EQ(param(requests[i], "input"), input);
    // No token is sent.
    EXPECT_EQ(header_names(requests[i]), (std::set<std::string>{"host", "accept"}));
  }
  // Two layers of escaping: JSON first writes the quote as \" and the backslash as \\, then
  // percent-encoding makes these %5C%22 and %5C%5C.
  EXPECT_EQ(requests[0]["query"], "input=%7B%22username%22%3A%22a%5C%22b%5C%5Cc%22%7D");
}

TEST_F(OnlineServiceTest, EmblemDataThatIsNoNumberIsRefused) {
  const std::string bad = "invalid emblem response: " + kDecoding;
  // Each name holds a value of a wrong kind: null, a negative number, a fraction and a number
  // written as text. None of them may be rounded or converted.
  service().configure({{"emblems", {{"nul", nullptr}, {"neg", -3}, {"half", 1.5}, {"text", "7"}}}});
  struct Case {
    std::string name;
    std::string raw = {};
    Answer answer;
  };
  // Names with an empty raw body are answered from the configured emblems. "unknown" is not among
  // them, so the service gives a 404, and the failure text shows the address with its encoded
  // input.
  const std::vector<Case> cases = {
      {"nul", "", rejected(bad + "invalid type: null, expected u32")},
      {"neg", "", rejected(bad + "invalid value: integer `-3`, expected u32")},
      {"half", "", rejected(bad + "invalid type: floating point `1.5`, expected u32")},
      {"text", "", rejected(bad + "invalid type: string \"7\", expected u32")},
      {"missing", R"({"result":{}})", rejected(bad + "missing field `data`")},
      {"too large", R"({"result":{"data":4294967296}})",
       rejected(bad + "invalid value: integer `4294967296`, expected u32")},
      {"unknown", "",
       rejected("emblem request failed: HTTP status client error (404 Not Found) for url (" +
                base() + "/trpc/arsenal.emblem?input=%7B%22username%22%3A%22unknown%22%7D)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A script serves one request only, which is why "unknown", coming after two scripted cases,
    // gets the service's own answer again.
    if (!c.raw.empty())
      service().script("/trpc/arsenal.emblem", {{"body", c.raw}});
    EXPECT_EQ(call("account_emblem", json{{"name", c.name}, {"realm", "public"}}), c.answer);
  }
}

TEST_F(OnlineServiceTest, EmblemsAskedTogetherAreFetchedSideBySide) {
  service().configure({{"emblems", {{"a", 1}, {"b", 2}, {"c", 3}}}});
  // The service answers none of them until all three wait for it.
  service().hold("/trpc/arsenal.emblem", 3);
  std::vector<std::shared_ptr<framework::TestCall>> calls;
  // All three calls are started before any is waited on. If the commands ran one after another,
  // the first would wait for two requests that never come.
  for (const std::string name : {"a", "b", "c"})
    calls.push_back(begin("account_emblem", json{{"name", name}, {"realm", "public"}}));
  // The answers may arrive in any order, but each is read from its own call: index 0 asked for "a"
  // and expects 1.
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(app::testing::wait_answer(*calls[i]), resolved(i + 1));
}

TEST_F(OnlineServiceTest, AccountSummaryAsksWithTheWebApiTokenOfTheStoredSession) {
  const int64_t far = 4102444800;  // 2100
  // The session holds two tokens under different resources. The second is there to be passed over;
  // the authorization checked below shows that the choice goes by resource.
  put(app::kAuthSessionKey,
      auth::write_session(auth::Session{auth::Session::Steam{
          std::nullopt,
          {{kWebApiResource, {kServiceWebToken, far}}, {"other", {"not-this", far}}}}}));
  service().configure({{"tokens", json::array({kServiceWebToken})}});
  const std::string bad = "invalid account list response: " + kDecoding;
  struct Case {
    std::string what;
    json data;
    std::string answer;
  };
  // Public is written before ptr and botName before aliases, whatever the order in the service's
  // answer. A missing account or name becomes null and missing aliases an empty list, but null
  // aliases are refused. Aliases keep their order, so "b" stays before "a".
  const std::vector<Case> cases = {
      {"no accounts", json::object(), R"(resolved {"public":null,"ptr":null})"},
      {"null accounts",
       {{"public", nullptr}, {"ptr", nullptr}},
       R"(resolved {"public":null,"ptr":null})"},
      {"names and aliases absent",
       {{"ptr", json::object()},
        {"public", {{"aliases", json::array({"b", "a"})}, {"botName", "Ada"}}}},
       R"(resolved {"public":{"botName":"Ada","aliases":["b","a"]},"ptr":{"botName":null,"aliases":[]}})"},
      {"undeclared members dropped",
       {{"public", {{"botName", nullptr}, {"level", 9}, {"aliases", json::array()}}},
        {"beta", {{"botName", "x"}}}},
       R"(resolved {"public":{"botName":null,"aliases":[]},"ptr":null})"},
      {"aliases null",
       {{"public", {{"aliases", nullptr}}}},
       "rejected \"" + bad + "invalid type: null, expected a sequence\""},
      {"an alias that is no text",
       {{"ptr", {{"aliases", json::array({1})}}}},
       "rejected \"" + bad + "invalid type: integer `1`, expected a string\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().configure({{"data", {{"user.accounts", c.data}}}});
    EXPECT_EQ(answer_text("account_summary"), c.answer);
  }
  const std::vector<json> requests = service().requests();
  // One request for each case: a single answer from the public path covers both realms.
  ASSERT_EQ(requests.size(), cases.size());
  for (const json& sent : requests) {
    EXPECT_EQ(sent["path"], "/trpc/user.accounts");
    EXPECT_EQ(sent["query"], "");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + kServiceWebToken);
    EXPECT_EQ(header_names(sent), (std::set<std::string>{"host", "accept", "authorization"}));
  }

  // A token the service no longer takes.
  service().configure({{"tokens", json::array()}});
  // The stored token has not expired, so it is sent, and the refusal comes from the service. That
  // gives a failed request and not the "SessionExpired" of the next test.
  EXPECT_EQ(call("account_summary"),
            rejected("account list request failed: HTTP status client error (401 Unauthorized) "
                     "for url (" +
                     base() + "/trpc/user.accounts)"));
}

TEST_F(OnlineServiceTest, AccountSummaryWithoutASessionAsksNothing) {
  // The lookup fails locally, before any request, and the token's text is answered without a
  // prefix.
  EXPECT_EQ(call("account_summary"), rejected("SessionExpired"));
  EXPECT_TRUE(service().requests().empty());
}

TEST(OnlineSettingsTest, TheBuiltInFeatureFlagKeyIsTheSetting) {
  EXPECT_EQ(built_in_feature_flag_key().reveal().str(), QZ_FEATURE_FLAG_KEY);
}

}  // namespace
}  // namespace qz::online
