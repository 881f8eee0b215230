#include "launch/link_message.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "launch/testing/link_bytes.h"

namespace qz::launch {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::count_of;
using testing::from_hex;
using testing::player_fixed_fields;
using testing::text_of;

TEST(LinkMessage, LauncherMessagesEncodeAsIdThenPayload) {
  const std::string token(40, 't');
  struct Case {
    LauncherMessage message;
    Bytes plaintext;
  };
  const Case cases[] = {
      {Tick{}, {0x03, 0x01}},
      {GlobalMessage{""}, from_hex("02010000000000000000")},
      {GlobalMessage{"héllo"}, Bytes{0x02, 0x01} + text_of("héllo")},
      {LaunchToken{token}, Bytes{0x06, 0x01} + text_of(token)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encode_launcher_message(c.message), c.plaintext) << testing::hex(c.plaintext);
}

TEST(LinkMessage, GameMessagesDecodeOrGiveNothing) {
  const Bytes fixed = player_fixed_fields();
  const Bytes absent3 = {0, 0, 0};
  const Bytes full_state = Bytes{0x05, 0x02} + fixed + Bytes{1} + text_of("Capture") + Bytes{0} +
                           Bytes{1} + text_of("Ready?");
  const PlayerState expected_full{
      .mode = 4,
      .room = 0x1234,
      .extra = 7,
      .playing = true,
      .in_room = true,
      .party_size = 3,
      .mode_detail = "Capture",
      .room_name = std::nullopt,
      .status_text = "Ready?",
  };
  PlayerState smallest = expected_full;
  smallest.mode_detail = smallest.status_text = std::nullopt;

  Bytes bool_of_2 = Bytes{0x05, 0x02} + fixed + absent3;
  bool_of_2[2 + 5] = 2;  // `playing`
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    Bytes plaintext;
    std::optional<GameMessage> message;
  };
  const Case cases[] = {
      {"player state", full_state, expected_full},
      {"smallest player state", Bytes{0x05, 0x02} + fixed + absent3, smallest},
      {"bytes after field 9 are ignored", Bytes{0x05, 0x02} + fixed + absent3 + Bytes{9, 9, 9},
       smallest},
      {"bool of 2", bool_of_2, std::nullopt},
      {"option tag of 2", Bytes{0x05, 0x02} + fixed + Bytes{0, 2, 0}, std::nullopt},
      {"ends after field 8", Bytes{0x05, 0x02} + fixed + Bytes{0, 0}, std::nullopt},
      {"ends inside the fixed fields", Bytes{0x05, 0x02, 4, 0x34}, std::nullopt},
      {"text count above the bytes left",
       Bytes{0x05, 0x02} + fixed + Bytes{1} + count_of(4) + Bytes{'a', 'b', 'c'}, std::nullopt},
      {"text count of 2^64-1",
       Bytes{0x05, 0x02} + fixed + Bytes{1} + count_of(max) + Bytes(32, 'a'), std::nullopt},
      {"text count 2^64-1 in a forget", Bytes{0x06, 0x02} + count_of(max) + Bytes{'a'},
       std::nullopt},
      {"text count cut short", Bytes{0x06, 0x02, 3, 0, 0}, std::nullopt},
      {"invalid UTF-8",
       Bytes{0x05, 0x02} + fixed + Bytes{1} + count_of(2) + Bytes{0xC3, 0x28, 0, 0}, std::nullopt},
      {"overlong UTF-8 in a forget", Bytes{0x06, 0x02} + count_of(2) + Bytes{0xC0, 0xAF},
       std::nullopt},
      {"forget verification",
       Bytes{0x06, 0x02} + text_of("0123456789abcdef0123456789abcdef01234567") + Bytes{1},
       ForgetVerification{"0123456789abcdef0123456789abcdef01234567"}},
      {"open shim log", Bytes{0x07, 0x02, 0xFF}, OpenShimLog{}},
      {"0x201 with its text", Bytes{0x01, 0x02} + text_of("x"), UnusedGameMessage{0x201}},
      {"0x201 without its text", Bytes{0x01, 0x02, 1}, std::nullopt},
      {"0x202", Bytes{0x02, 0x02}, UnusedGameMessage{0x202}},
      {"0x203 with its text", Bytes{0x03, 0x02} + text_of(""), UnusedGameMessage{0x203}},
      {"0x204", Bytes{0x04, 0x02}, UnusedGameMessage{0x204}},
      {"id 0x200", Bytes{0x00, 0x02} + text_of("x"), std::nullopt},
      {"id 0x208", Bytes{0x08, 0x02}, std::nullopt},
      {"a launcher id", Bytes{0x03, 0x01}, std::nullopt},
      {"1-byte plaintext", Bytes{0x05}, std::nullopt},
      {"empty plaintext", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_game_message(c.plaintext), c.message) << c.name;
}

TEST(LinkMessage, TextReadersFailOnTheCursorsOwnFaults) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool len_bytes_ok;
    bool option_ok;
  };
  const Case cases[] = {
      {"empty input", {}, false, false},
      {"seven bytes of a count", Bytes(7, 0), false, true /* tag 0: absent */},
      {"a count and its bytes (a tag of 2)", text_of("ok"), true, false},
      {"a tag and a text (a count of 513)", Bytes{1} + text_of("ok"), false, true},
  };
  for (const Case& c : cases) {
    LeReader a(c.bytes);
    EXPECT_EQ(decode_len_bytes(a).has_value(), c.len_bytes_ok) << c.name;
    LeReader b(c.bytes);
    EXPECT_EQ(decode_option_string(b).has_value(), c.option_ok) << c.name;
  }
  const Bytes two_options = Bytes{1} + text_of("room") + Bytes{0};
  LeReader reader(two_options);
  EXPECT_EQ(decode_option_string(reader).value(), std::optional<std::string>("room"));
  EXPECT_EQ(decode_option_string(reader).value(), std::optional<std::string>());
  EXPECT_FALSE(decode_option_string(reader));
}

}  // namespace
}  // namespace qz::launch
