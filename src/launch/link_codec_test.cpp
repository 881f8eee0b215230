// The whole way of a message: encode, seal, frame, then read the frame, open and decode.
#include <gtest/gtest.h>

#include <string>

#include "base/random.h"
#include "launch/link_frame.h"
#include "launch/link_key.h"
#include "launch/link_message.h"
#include "launch/testing/link_bytes.h"

namespace qz::launch {
namespace {

using testing::Bytes;
using testing::operator+;

Bytes frame_of(LinkKey& key, const Bytes& plaintext) {
  Result<Bytes> body = seal_body(key, plaintext);
  EXPECT_TRUE(body);
  Result<Bytes> frame = encode_frame(body.value_or(Bytes{}));
  EXPECT_TRUE(frame);
  return frame.value_or(Bytes{});
}

TEST(LinkCodec, TheWireVectors) {
  LinkKey key{AeadKey(random_bytes<32>())};
  const std::string token(100, 'k');
  const Bytes smallest_player_state =
      Bytes{0x05, 0x02} + testing::player_fixed_fields() + Bytes{0, 0, 0};
  struct Case {
    const char* name;
    Bytes plaintext;
    Bytes plaintext_start;
    size_t frame_size;
  };
  const Case cases[] = {
      {"Tick", encode_launcher_message(Tick{}), {0x03, 0x01}, 34},
      {"empty GlobalMessage",
       encode_launcher_message(GlobalMessage{}),
       {0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
       42},
      {"LaunchToken of 1 byte", encode_launcher_message(LaunchToken{"k"}), {0x06, 0x01}, 42 + 1},
      {"LaunchToken of 100 bytes",
       encode_launcher_message(LaunchToken{token}),
       {0x06, 0x01},
       42 + 100},
      {"smallest PlayerState", smallest_player_state, {0x05, 0x02}, 45},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(std::equal(c.plaintext_start.begin(), c.plaintext_start.end(), c.plaintext.begin()))
        << c.name;
    const Bytes frame = frame_of(key, c.plaintext);
    ASSERT_EQ(frame.size(), c.frame_size) << c.name;
    const uint32_t body_size = static_cast<uint32_t>(c.frame_size - 4);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4),
              (Bytes{0, 0, static_cast<uint8_t>(body_size >> 8), static_cast<uint8_t>(body_size)}))
        << c.name;
    FrameReader reader;
    std::vector<Bytes> bodies;
    ASSERT_TRUE(reader.feed(frame, [&bodies](Bytes body) { bodies.push_back(std::move(body)); }));
    ASSERT_EQ(bodies.size(), 1u) << c.name;
    EXPECT_EQ(open_body(key, bodies[0]), c.plaintext) << c.name;
  }
  // The Tick frame's length field is 00 00 00 1E.
  const Bytes tick = frame_of(key, encode_launcher_message(Tick{}));
  EXPECT_EQ(Bytes(tick.begin(), tick.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x1E}));
  // The game's smallest PlayerState decodes after the trip.
  EXPECT_TRUE(std::holds_alternative<PlayerState>(
      decode_game_message(smallest_player_state).value_or(OpenShimLog{})));
}

TEST(LinkCodec, ABadFrameIsDiscardedAndTheNextOneStillRead) {
  LinkKey key{AeadKey(random_bytes<32>())};
  Bytes bad_tag = frame_of(key, Bytes{0x07, 0x02});
  bad_tag.back() ^= 0xFF;
  const Bytes stream = *encode_frame(Bytes(12, 0)) + bad_tag + frame_of(key, Bytes{0x07, 0x02});
  FrameReader reader;
  std::vector<std::optional<GameMessage>> messages;
  ASSERT_TRUE(reader.feed(stream, [&](Bytes body) {
    std::optional<Bytes> plaintext = open_body(key, body);
    messages.push_back(plaintext ? decode_game_message(*plaintext) : std::nullopt);
  }));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], std::nullopt);
  EXPECT_EQ(messages[1], std::nullopt);
  EXPECT_EQ(messages[2], GameMessage(OpenShimLog{}));
}

}  // namespace
}  // namespace qz::launch
