// Both ends of the game link against each other: the game's end (tests/game_link/, its own
// cipher) and a Python peer (python3-cryptography) open what the launcher seals and frames, and
// the launcher reads and opens what they send.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/random.h"
#include "launch/link_frame.h"
#include "launch/link_key.h"
#include "launch/link_message.h"
#include "launch/link_settings.h"
#include "launch/testing/link_bytes.h"
#include "platform/testing/wine_peer.h"
#include "testing/child.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

using testing::Bytes;
using testing::from_hex;
using testing::hex;
using testing::operator+;
using testing::text_of;

const std::string kMaskHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f000112233445566778899aabbccddeeff";
const std::string kSessionHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

// A game end driven line by line.
class GameEnd {
 public:
  explicit GameEnd(const std::vector<std::string>& argv) : process_(argv) {}

  std::string ask(const std::string& line) {
    process_.write_line(line);
    return next_line();
  }
  // The answer lines of a `read`, up to its last ("done" or "error ...").
  std::vector<std::string> read(const Bytes& stream) {
    process_.write_line("read " + hex(stream));
    std::vector<std::string> lines;
    for (;;) {
      lines.push_back(next_line());
      if (lines.back() == "done" || lines.back().starts_with("error"))
        return lines;
    }
  }
  // The frame of a `seal...` command.
  Bytes frame(const std::string& command) {
    const std::string answer = ask(command);
    EXPECT_TRUE(answer.starts_with("frame ")) << answer;
    return answer.starts_with("frame ") ? from_hex(answer.substr(6)) : Bytes{};
  }

 private:
  // A line without the '\r' a Windows build's text-mode output puts before the newline.
  std::string next_line() {
    std::string line = process_.read_line();
    if (line.ends_with('\r'))
      line.pop_back();
    return line;
  }

  test::PeerProcess process_;
};

struct PeerKind {
  const char* name;
  std::vector<std::string> argv;
  friend void PrintTo(const PeerKind& kind, std::ostream* out) { *out << kind.name; }
};

std::vector<std::string> python_peer() {
  return {"/usr/bin/python3",
          (test::source_dir() / "tests/peers/game_link/game_link_peer.py").string()};
}

SecretKey<32> session_key() {
  return SecretKey<32>(std::span<const uint8_t, 32>(from_hex(kSessionHex)));
}

std::shared_ptr<LinkKey> test_link_key() {
  const Bytes mask = from_hex(kMaskHex);
  return make_link_key(session_key(), Scrambled::of(std::string(mask.begin(), mask.end())));
}

Bytes launcher_frame(LinkKey& key, const Bytes& plaintext) {
  return *encode_frame(*seal_body(key, plaintext));
}

// What the launcher makes of a stream from the game: one entry a frame, nothing for a discarded
// one.
std::vector<std::optional<GameMessage>> launcher_reads(const LinkKey& key, const Bytes& stream) {
  std::vector<std::optional<GameMessage>> out;
  FrameReader reader;
  EXPECT_TRUE(reader.feed(stream, [&](Bytes body) {
    std::optional<Bytes> plaintext = open_body(key, body);
    out.push_back(plaintext ? decode_game_message(*plaintext) : std::nullopt);
  }));
  EXPECT_TRUE(reader.finish());
  return out;
}

class LinkPeers : public ::testing::TestWithParam<PeerKind> {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<GameEnd>(GetParam().argv);
    ASSERT_EQ(peer_->ask("mask " + kMaskHex), "ok");
    ASSERT_EQ(peer_->ask("key " + kSessionHex), "ok");
  }
  std::unique_ptr<GameEnd> peer_;
  std::shared_ptr<LinkKey> key_ = test_link_key();
};

TEST_P(LinkPeers, TheyOpenOurSealHexValues) {
  for (const std::string& value : {std::string(R"({"windowMode":2,"width":1920})"),
                                   std::string("/home/p/Quor/vfs-map-Quor.bin"), std::string()}) {
    Result<std::string> sealed = seal_hex(*key_, Bytes(value.begin(), value.end()));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(peer_->ask("open_hex " + *sealed), "plain " + hex(Bytes(value.begin(), value.end())));
    std::string altered = *sealed;
    altered.back() = altered.back() == '0' ? '1' : '0';
    EXPECT_EQ(peer_->ask("open_hex " + altered), "fail");
  }
}

TEST_P(LinkPeers, TheyReadOurFramesWhateverTheSplit) {
  const std::string token(64, 'T');
  const std::string notice = "Server restart in 5 min — héllo";
  const Bytes token_frame = launcher_frame(*key_, encode_launcher_message(LaunchToken{token}));
  Bytes bad_tag = launcher_frame(*key_, encode_launcher_message(Tick{}));
  bad_tag.back() ^= 0x01;
  const Bytes stream = token_frame + launcher_frame(*key_, encode_launcher_message(Tick{})) +
                       launcher_frame(*key_, encode_launcher_message(GlobalMessage{})) + bad_tag +
                       *encode_frame(Bytes(12, 0)) +
                       launcher_frame(*key_, encode_launcher_message(GlobalMessage{notice}));
  // In two pieces, the first ending inside the second frame's length field.
  const size_t cut = token_frame.size() + 2;
  std::vector<std::string> lines = peer_->read(Bytes(stream.begin(), stream.begin() + cut));
  const std::vector<std::string> rest = peer_->read(Bytes(stream.begin() + cut, stream.end()));
  ASSERT_EQ(lines.back(), "done");
  lines.pop_back();
  lines.insert(lines.end(), rest.begin(), rest.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "message token " + hex(Bytes(token.begin(), token.end())),
                       "message tick",
                       "message global ",
                       "discard",
                       "discard",
                       "message global " + hex(Bytes(notice.begin(), notice.end())),
                       "done",
                   }));
  EXPECT_EQ(peer_->ask("end"), "done");
  EXPECT_EQ(peer_->read(Bytes{0, 0}).back(), "done");
  EXPECT_EQ(peer_->ask("end"), "error stream ended inside a frame");
}

TEST_P(LinkPeers, TheyRefuseALengthAboveTheLimit) {
  const std::vector<std::string> lines = peer_->read(Bytes{0x00, 0x80, 0x00, 0x01, 0xAA});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("error frame length 8388609 above the limit")) << lines[0];
}

TEST_P(LinkPeers, WeReadTheirFrames) {
  const Bytes smallest = Bytes{0x05, 0x02} + testing::player_fixed_fields() + Bytes{0, 0, 0};
  const Bytes full = Bytes{0x05, 0x02} + testing::player_fixed_fields() + Bytes{1} +
                     text_of("Capture") + Bytes{1} + text_of("Room ★ 7") + Bytes{0} + Bytes{1, 2};
  const std::string record_key = "00112233445566778899aabbccddeeff00112233";
  struct Case {
    Bytes plaintext;
    std::optional<GameMessage> message;
  };
  PlayerState smallest_state{
      .mode = 4, .room = 0x1234, .extra = 7, .playing = true, .in_room = true, .party_size = 3};
  PlayerState full_state = smallest_state;
  full_state.mode_detail = "Capture";
  full_state.room_name = "Room ★ 7";
  const Case cases[] = {
      {smallest, smallest_state},
      {full, full_state},
      {Bytes{0x06, 0x02} + text_of(record_key), ForgetVerification{record_key}},
      {Bytes{0x07, 0x02}, OpenShimLog{}},
      {Bytes{0x01, 0x02} + text_of("x"), UnusedGameMessage{0x201}},
      {Bytes{0x08, 0x02}, std::nullopt},
      {Bytes{0x05}, std::nullopt},
  };
  Bytes stream;
  for (const Case& c : cases)
    stream = stream + peer_->frame("seal " + hex(c.plaintext));
  const std::vector<std::optional<GameMessage>> read = launcher_reads(*key_, stream);
  ASSERT_EQ(read.size(), std::size(cases));
  for (size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(read[i], cases[i].message) << i;

  // The game's nonces are random, never the launcher's counter form.
  const Bytes a = peer_->frame("seal 0702");
  const Bytes b = peer_->frame("seal 0702");
  EXPECT_NE(Bytes(a.begin() + 4, a.begin() + 16), Bytes(b.begin() + 4, b.begin() + 16));
}

TEST_P(LinkPeers, APinnedNonceSealsAlikeOnEveryEnd) {
  const LinkNonce nonce = {0xde, 0xad, 0xbe, 0xef, 1, 0, 0, 0, 0, 0, 0, 0};
  for (const Bytes& plaintext : {encode_launcher_message(Tick{}),
                                 encode_launcher_message(GlobalMessage{}), Bytes(1000, 0x42)}) {
    Result<Bytes> ours = seal_with_nonce(key_->key, nonce, plaintext);
    ASSERT_TRUE(ours);
    EXPECT_EQ(
        peer_->frame("seal_nonce " + hex(Bytes(nonce.begin(), nonce.end())) + " " + hex(plaintext)),
        *encode_frame(*ours));
  }
}

INSTANTIATE_TEST_SUITE_P(Ends,
                         LinkPeers,
                         ::testing::Values(PeerKind{"GameEnd", {QZ_GAME_LINK_END}},
                                           PeerKind{"Python", python_peer()}),
                         [](const ::testing::TestParamInfo<PeerKind>& info) {
                           return std::string(info.param.name);
                         });

TEST(LinkGameEnd, TakesTheMaskAndPrefixFromTheSameSettings) {
  GameEnd end({QZ_GAME_LINK_END});
  ASSERT_EQ(end.ask("key " + kSessionHex), "ok");
  const LinkSettings settings = built_in_link_settings();
  std::shared_ptr<LinkKey> key = make_link_key(session_key(), settings.key_mask);
  const std::string config = R"({"fullscreen":true})";
  Result<std::string> sealed = seal_hex(*key, Bytes(config.begin(), config.end()));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(end.ask("open_hex " + *sealed), "plain " + hex(Bytes(config.begin(), config.end())));
  const std::string prefix = settings.pipe_prefix.reveal().str();
  EXPECT_EQ(end.ask("prefix"), "prefix " + hex(Bytes(prefix.begin(), prefix.end())));
}

TEST(LinkGameEnd, ItsMessageEncodersMatchOurDecoder) {
  GameEnd end({QZ_GAME_LINK_END});
  ASSERT_EQ(end.ask("mask " + kMaskHex), "ok");
  ASSERT_EQ(end.ask("key " + kSessionHex), "ok");
  std::shared_ptr<LinkKey> key = test_link_key();
  const std::string room = "Kóri's room";
  const std::string record_key = "ffeeddccbbaa99887766554433221100ffeeddcc";
  const Bytes stream =
      end.frame("player 2 65535 1 1 0 0 - =" + hex(Bytes(room.begin(), room.end())) + " =") +
      end.frame("player 255 0 0 0 0 8 - - -") +
      end.frame("forget " + hex(Bytes(record_key.begin(), record_key.end()))) +
      end.frame("open_log");
  const std::vector<std::optional<GameMessage>> read = launcher_reads(*key, stream);
  const std::vector<std::optional<GameMessage>> expected = {
      PlayerState{.mode = 2,
                  .room = 65535,
                  .extra = 1,
                  .playing = true,
                  .room_name = room,
                  .status_text = ""},
      PlayerState{.mode = 255, .party_size = 8},
      ForgetVerification{record_key},
      OpenShimLog{},
  };
  EXPECT_EQ(read, expected);
}

// The Python peer over a Unix socket, as the game reaches the link's socket.
TEST(LinkSocket, ThePythonPeerSpeaksTheLinkOverAUnixSocket) {
  TempDir dir;
  const std::string path = (dir / "link.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  GameEnd peer(python_peer());
  ASSERT_EQ(peer.ask("mask " + kMaskHex), "ok");
  ASSERT_EQ(peer.ask("key " + kSessionHex), "ok");
  ASSERT_EQ(peer.ask("connect " + path), "ok");
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  std::shared_ptr<LinkKey> key = test_link_key();

  const std::string token = "game-token";
  const Bytes out = launcher_frame(*key, encode_launcher_message(LaunchToken{token})) +
                    launcher_frame(*key, encode_launcher_message(Tick{}));
  ASSERT_EQ(::write(connection, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  EXPECT_EQ(peer.ask("recv"), "message token " + hex(Bytes(token.begin(), token.end())));
  EXPECT_EQ(peer.ask("recv"), "message tick");

  // Their frames, then a length above the limit, then the end of their stream.
  const std::string sent = peer.ask("send 0702");
  ASSERT_TRUE(sent.starts_with("sent ")) << sent;
  ASSERT_EQ(peer.ask("send_raw 00800001"), "sent");
  ASSERT_EQ(peer.ask("close"), "ok");
  FrameReader reader;
  std::vector<std::optional<GameMessage>> messages;
  Result<void> fed;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(connection, buffer, sizeof(buffer));
    ASSERT_GE(n, 0);
    if (n == 0)
      break;
    fed = reader.feed(std::span(buffer, static_cast<size_t>(n)), [&](Bytes body) {
      std::optional<Bytes> plaintext = open_body(*key, body);
      messages.push_back(plaintext ? decode_game_message(*plaintext) : std::nullopt);
    });
    if (!fed)
      break;
  }
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "frame length 8388609 above the limit of 8388608 bytes");
  EXPECT_EQ(messages, (std::vector<std::optional<GameMessage>>{OpenShimLog{}}));
  ::close(connection);
  ::close(listener);
}

// The game's end built with mingw, under Debian's Wine: the Windows programs' copy of the cipher,
// framing and settings. One test, so one Wine prefix for the whole run.
TEST(LinkGameEndUnderWine, SpeaksTheLinkAsTheNativeBuildDoes) {
  TempDir dir;
  platform::testing::WinePeer wine(dir.path());
  if (const std::string why = wine.start(); !why.empty())
    GTEST_SKIP() << why;
  std::vector<std::string> argv = {"/usr/bin/env", "-i"};
  for (const std::string& variable : wine.environment())
    argv.push_back(variable);
  argv.insert(argv.end(), {"wine", QZ_GAME_LINK_END_EXE});
  GameEnd end(argv);
  ASSERT_EQ(end.ask("selftest"), "ok") << wine.log_tail();
  ASSERT_EQ(end.ask("key " + kSessionHex), "ok");

  std::shared_ptr<LinkKey> key = make_link_key(session_key(), built_in_link_settings().key_mask);
  const std::string path = "C:\\Quor\\vfs-map-Quor.bin";
  Result<std::string> sealed = seal_hex(*key, Bytes(path.begin(), path.end()));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(end.ask("open_hex " + *sealed), "plain " + hex(Bytes(path.begin(), path.end())));

  const std::string token = "token";
  const Bytes stream = launcher_frame(*key, encode_launcher_message(LaunchToken{token})) +
                       launcher_frame(*key, encode_launcher_message(Tick{}));
  EXPECT_EQ(end.read(stream),
            (std::vector<std::string>{"message token " + hex(Bytes(token.begin(), token.end())),
                                      "message tick", "done"}));
  const std::vector<std::optional<GameMessage>> read =
      launcher_reads(*key, end.frame("player 3 12 0 1 1 2 - - -") + end.frame("open_log"));
  EXPECT_EQ(
      read,
      (std::vector<std::optional<GameMessage>>{
          PlayerState{.mode = 3, .room = 12, .playing = true, .in_room = true, .party_size = 2},
          OpenShimLog{}}));
}

}  // namespace
}  // namespace qz::launch
