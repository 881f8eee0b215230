/*
 * Checks the JSON texts of the page bridge in both directions: how a request text is read or
 * refused, and what the host's messages parse back to. The request tests feed raw text to
 * parse_bridge_request and request_id and compare the id, the arguments, the repeated keys or the
 * error. The message tests parse the written text again, so they hold its content and not its
 * member order, except where order is the subject. Channel references come last.
 */
#include "framework/bridge/bridge_messages.h"

#include <gtest/gtest.h>

namespace qz::framework {
namespace {

using nlohmann::json;

TEST(BridgeRequest, ReadsIdCommandAndArguments) {
  auto request = parse_bridge_request(R"({"id": 7, "cmd": "greet", "args": {"name": "x"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, 7u);
  EXPECT_EQ(request->cmd, "greet");
  EXPECT_EQ(request->args, json({{"name", "x"}}));

  // A missing `args` and an explicit null both read as {}, so a command sees the same empty object
  // either way.
  for (const char* no_args :
       {R"({"id": 1, "cmd": "a"})", R"({"id": 1, "cmd": "a", "args": null})"}) {
    auto read = parse_bridge_request(no_args);
    ASSERT_TRUE(read) << no_args;
    EXPECT_EQ(read->args, json::object());
  }
  // 2^53 - 1 is the largest id accepted, since JavaScript's numbers hold whole numbers exactly up
  // to there; 2^53 is among the refused cases below.
  EXPECT_EQ(parse_bridge_request(R"({"id": 9007199254740991, "cmd": "a"})")->id, 9007199254740991u);
}

// The arguments keep the list of keys their text repeated, and it still knows their objects once
// they have moved on (into a call, into a task).
TEST(BridgeRequest, KeepsTheKeysTheArgumentsRepeat) {
  auto request = parse_bridge_request(
      R"({"id": 1, "cmd": "a", "args": {"channel": {"name": "x", "path": "p", "name": "y"},
          "hotkeys": {"help": 1}}})");
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->repeated_keys);
  json moved = std::move(request->args);
  // Of a repeated key the last value stays: "name" is given as x and then as y.
  EXPECT_EQ(moved["channel"]["name"], "y");
  EXPECT_TRUE(request->repeated_keys->contains(moved["channel"], "name"));
  EXPECT_FALSE(request->repeated_keys->contains(moved["channel"], "path"));
  EXPECT_FALSE(request->repeated_keys->contains(moved["hotkeys"], "name"));
  // A copy has equal content but consists of new objects, which the list does not know. Code that
  // asks about repeated keys must hold the moved arguments, not a copy of them.
  const json copy = moved;
  EXPECT_FALSE(request->repeated_keys->contains(copy["channel"], "name"));

  auto plain = parse_bridge_request(R"({"id": 2, "cmd": "a", "args": {"channel": {"name": "x"}}})");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->repeated_keys->empty());
}

TEST(BridgeRequest, RefusesWhatItCannotReadAndKeepsTheIdWhenItCan) {
  struct Case {
    std::string detail;
    std::optional<uint64_t> id;
    std::string error;
  };
  // The id survives where the text gives a usable one, even if the text breaks off later (id 3) or
  // is refused for its size (id 8). The nested case opens 200 arrays, past the 128 levels allowed.
  // The large one has kMaxRequestBytes of padding, so the text around the padding puts it over the
  // limit.
  const std::vector<Case> cases = {
      {"", std::nullopt, "not valid JSON"},
      {"not json", std::nullopt, "not valid JSON"},
      {R"({"id": 3, "cmd": "a")", 3, "not valid JSON"},
      {"[1, 2]", std::nullopt, "expected an object"},
      {R"({"cmd": "a"})", std::nullopt, "missing field `id`"},
      {R"({"id": -1, "cmd": "a"})", std::nullopt, "`id` must be a whole number from 0"},
      {R"({"id": 1.5, "cmd": "a"})", std::nullopt, "`id` must be a whole number from 0"},
      {R"({"id": "1", "cmd": "a"})", std::nullopt, "`id` must be a whole number from 0"},
      {R"({"id": 9007199254740992, "cmd": "a"})", std::nullopt,
       "`id` must be a whole number from 0"},
      {R"({"id": 4})", 4, "missing field `cmd`"},
      {R"({"id": 4, "cmd": ""})", 4, "`cmd` must be a non-empty text"},
      {R"({"id": 4, "cmd": 5})", 4, "`cmd` must be a non-empty text"},
      {R"({"id": 5, "cmd": "a", "args": [1]})", 5, "`args` must be an object"},
      {R"({"id": 5, "cmd": "a", "args": "x"})", 5, "`args` must be an object"},
      {R"({"id": 6, "cmd": "a", "args": )" + std::string(200, '[') + std::string(200, ']') + "}", 6,
       "nested deeper than 128 levels"},
      {R"({"id": 8, "cmd": "a", "pad": ")" + std::string(kMaxRequestBytes, 'x') + "\"}", 8,
       "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    auto read = parse_bridge_request(c.detail);
    // Only the first 60 characters are printed, as one of the texts is over 16 MiB long.
    ASSERT_FALSE(read) << c.detail.substr(0, 60);
    EXPECT_EQ(read.error().id, c.id) << c.detail.substr(0, 60);
    EXPECT_EQ(read.error().error, "invalid invoke request: " + c.error) << c.detail.substr(0, 60);
  }
}

TEST(BridgeRequest, FindsOnlyTheTopLevelId) {
  // The nested id 1 comes first and is passed over, and the array left open after the top-level id
  // does no harm.
  EXPECT_EQ(request_id(R"({"args": {"id": 1}, "id": 2, "x": [)"), 2u);
  EXPECT_EQ(request_id(R"({"args": {"id": 1}})"), std::nullopt);
  EXPECT_EQ(request_id(R"([{"id": 1}])"), std::nullopt);
  // The top-level `id` is an object here; the number inside it must not be taken in its place.
  EXPECT_EQ(request_id(R"({"id": {"id": 1}})"), std::nullopt);
  EXPECT_EQ(request_id("{\"id\": 12, broken"), 12u);
}

TEST(BridgeMessages, AreTheJsonTheBridgeDescribes) {
  EXPECT_EQ(json::parse(response_ok_message(3, R"({"a":1})")),
            json({{"kind", "response"}, {"id", 3}, {"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(
      json::parse(response_error_message(std::nullopt, "no \"such\" thing")),
      json({{"kind", "response"}, {"id", nullptr}, {"ok", false}, {"error", "no \"such\" thing"}}));
  // The payload is given as JSON text, quotes included, and goes in unchanged: "\"idle\"" arrives
  // as the string idle, not as a string with quotes in it.
  EXPECT_EQ(json::parse(event_message("busy_state_changed", 4, "\"idle\"")),
            json({{"kind", "event"},
                  {"event", "busy_state_changed"},
                  {"listener", 4},
                  {"payload", "idle"}}));
  EXPECT_EQ(json::parse(channel_message(2, 10, "null")),
            json({{"kind", "channel"}, {"channel", 2}, {"index", 10}, {"message", nullptr}}));
  EXPECT_EQ(json::parse(channel_end_message(2, 11)),
            json({{"kind", "channel_end"}, {"channel", 2}, {"index", 11}}));
}

TEST(BridgeMessages, WriteTextThatIsNotUtf8WithReplacementCharacters) {
  std::string error = "bad \xff byte";
  EXPECT_EQ(json::parse(response_error_message(1, error))["error"], "bad \xEF\xBF\xBD byte");
  // 0xC3 opens a two-byte sequence that is cut off here; it becomes one U+FFFD, the bytes EF BF
  // BD.
  EXPECT_EQ(to_json_text(json("\xC3")), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(ordered_json_text(nlohmann::ordered_json("\xC3")), "\"\xEF\xBF\xBD\"");
}

TEST(BridgeMessages, OrderedJsonKeepsTheOrderOfItsMembers) {
  const nlohmann::ordered_json answer = {{"game", {{"b", 1}, {"a", 2}}}, {"enable", false}};
  EXPECT_EQ(ordered_json_text(answer), R"({"game":{"b":1,"a":2},"enable":false})");
  // The plain json type sorts its members by key, so converting an ordered answer to it loses the
  // order.
  EXPECT_EQ(to_json_text(json(answer)), R"({"enable":false,"game":{"a":2,"b":1}})");
}

TEST(ChannelReference, NamesANumber) {
  EXPECT_EQ(parse_channel_reference("__CHANNEL__:0"), 0u);
  EXPECT_EQ(parse_channel_reference("__CHANNEL__:42"), 42u);
  EXPECT_EQ(parse_channel_reference("__CHANNEL__:9007199254740991"), 9007199254740991u);
  // The number must be in its plain form: no sign, space, leading zero or trailing text. The last
  // two numbers are 2^53 and one too large for 64 bits.
  for (const char* bad : {"", "__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:1x", "__CHANNEL__:01",
                          "__CHANNEL__: 1", "__channel__:1", "__CHANNEL__:9007199254740992",
                          "__CHANNEL__:99999999999999999999999", "x__CHANNEL__:1"}) {
    auto id = parse_channel_reference(bad);
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error(), "expected a channel reference __CHANNEL__:<n>");
  }
}

}  // namespace
}  // namespace qz::framework
