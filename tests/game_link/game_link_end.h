// The game's end of the game link, as the game's shim speaks it: for the stand-in games and the
// Windows test clients. Written apart from the launcher's code: it shares with it only the
// generated header of the link's build settings (game_link_settings.h), and brings its own
// cipher, framing and encoding, so both ends are checked against each other rather than against
// themselves. Portable C++ without POSIX calls or libraries, so it also builds with mingw.
//
// The link key is the session key (the key variable's 32 bytes) XOR the shared key mask. Frames
// are a u32 big-endian length and a body of nonce (12) | ciphertext | tag (16); the game's nonces
// are 12 random bytes, since the launcher's counter nonces run under the same key. Plaintexts are
// a u16 little-endian id and a payload; texts are a u64 little-endian count and UTF-8 bytes.
//
// Threads: a GameLinkEnd belongs to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "chacha20_poly1305.h"

namespace qz_game {

// The built-in values of the link's build settings.
Key built_in_key_mask();
std::string built_in_pipe_prefix();

// Bytes from hex digits (either case); nothing for an odd count or another character.
std::optional<Bytes> bytes_from_hex(std::string_view hex);
std::string hex_of(const Bytes& bytes);

// The link key: the session key XOR the mask.
Key derive_link_key(const Key& session_key, const Key& mask);

// Launcher to game.
struct Tick {};
struct GlobalMessage {
  std::string text;
};
struct LaunchToken {
  std::string token;
};
// An id the game does not know: left alone.
struct OtherMessage {
  uint16_t id;
};
using LauncherMessage = std::variant<Tick, GlobalMessage, LaunchToken, OtherMessage>;

// Game to launcher.
struct PlayerState {
  uint8_t mode = 0;
  uint16_t room = 0;
  uint16_t extra = 0;
  bool playing = false;
  bool in_room = false;
  uint8_t party_size = 0;
  std::optional<std::string> mode_detail;
  std::optional<std::string> room_name;
  std::optional<std::string> status_text;
};
Bytes encode_player_state(const PlayerState& state);
Bytes encode_forget_verification(std::string_view key);
Bytes encode_open_shim_log();

class GameLinkEnd {
 public:
  explicit GameLinkEnd(const Key& link_key) : key_(link_key) {}

  const Key& key() const { return key_; }

  // A value of the game's environment as the launcher seals it: 24 hex digits of nonce, ':', the
  // ciphertext and tag in hex. Nothing when it is malformed or does not open.
  std::optional<Bytes> open_sealed_hex(std::string_view text) const;

  // One frame carrying `plaintext`, sealed with 12 random nonce bytes, or with `nonce`.
  Bytes seal_frame(const Bytes& plaintext) const;
  Bytes seal_frame_with_nonce(const Nonce& nonce, const Bytes& plaintext) const;

  // Takes the next bytes from the launcher and hands each complete frame's message to `on_message`
  // (nothing for a frame that does not open or decode). Fails with a text when the framing
  // breaks: a length above 8,388,608; the stream is then done.
  template <class OnMessage>
  std::optional<std::string> feed(const Bytes& bytes, OnMessage&& on_message) {
    for (uint8_t byte : bytes) {
      if (error_)
        return error_;
      pending_.push_back(byte);
      if (!take_frame())
        continue;
      on_message(open_message(body_));
    }
    return error_;
  }
  // At the end of the launcher's stream: a text when it ended inside a frame.
  std::optional<std::string> finish() const;

 private:
  // True when `pending_` now holds a whole frame, moved into body_.
  bool take_frame();
  std::optional<LauncherMessage> open_message(const Bytes& body) const;

  Key key_;
  Bytes pending_;
  Bytes body_;
  std::optional<std::string> error_;
};

// The message in a launcher plaintext; nothing when it does not decode.
std::optional<LauncherMessage> decode_launcher_message(const Bytes& plaintext);

// A message as the test programs print it: "message tick", "message global <hex>", "message token
// <hex>", "message other <id>", or "discard" for nothing.
std::string describe_launcher_message(const std::optional<LauncherMessage>& message);

}  // namespace qz_game
