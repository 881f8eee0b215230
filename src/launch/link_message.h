// The typed messages of the game link. A plaintext is a u16 type id (little-endian), then the
// payload the id calls for, in the shared little-endian encoding (base/little_endian.h): a text
// is a u64 byte count and that many bytes of UTF-8; an optional text is a tag byte (0 absent,
// 1 present) and then the text; a bool is one byte, 0 or 1. Bytes after a payload's last field
// are ignored.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/little_endian.h"
#include "base/result.h"

namespace qz::launch {

// Launcher to game.
inline constexpr uint16_t kGlobalMessageId = 0x102;
inline constexpr uint16_t kTickId = 0x103;
inline constexpr uint16_t kLaunchTokenId = 0x106;
// Game to launcher.
inline constexpr uint16_t kPlayerStateId = 0x205;
inline constexpr uint16_t kForgetVerificationId = 0x206;
inline constexpr uint16_t kOpenShimLogId = 0x207;

// A text the page asks to show in the game.
struct GlobalMessage {
  std::string text;
};
// The link server's heartbeat.
struct Tick {};
// The game token, sent once per launch. It views the token where its owner keeps (and wipes) it.
struct LaunchToken {
  std::string_view token;
};
using LauncherMessage = std::variant<GlobalMessage, Tick, LaunchToken>;

// The game's view of the player, for the rich presence.
struct PlayerState {
  uint8_t mode = 0;
  uint16_t room = 0;
  uint16_t extra = 0;
  bool playing = false;
  bool in_room = false;
  uint8_t party_size = 0;
  std::optional<std::string> mode_detail = std::nullopt;
  std::optional<std::string> room_name = std::nullopt;
  std::optional<std::string> status_text = std::nullopt;
  bool operator==(const PlayerState&) const = default;
};
// Asks to remove the verification record under `key` (40 hex digits, as the game sends it).
struct ForgetVerification {
  std::string key;
  bool operator==(const ForgetVerification&) const = default;
};
// Asks for the shim log viewer.
struct OpenShimLog {
  bool operator==(const OpenShimLog&) const = default;
};
// Ids 0x201 to 0x204: decoded (0x201 and 0x203 carry a text, 0x202 and 0x204 nothing) and then
// left without effect.
struct UnusedGameMessage {
  uint16_t id = 0;
  bool operator==(const UnusedGameMessage&) const = default;
};
using GameMessage = std::variant<PlayerState, ForgetVerification, OpenShimLog, UnusedGameMessage>;

// The plaintext of `message`: its id, then its payload.
std::vector<uint8_t> encode_launcher_message(const LauncherMessage& message);

// The message in a game plaintext; nothing when it is shorter than an id, the id is not one of
// 0x201 to 0x207, or the payload does not decode.
std::optional<GameMessage> decode_game_message(std::span<const uint8_t> plaintext);

// A text at the cursor. Fails when fewer than 8 bytes remain, when the count exceeds the bytes
// left, or when the bytes are not UTF-8.
Result<std::string> decode_len_bytes(LeReader& reader);
// An optional text at the cursor. Fails when no byte remains, the tag is neither 0 nor 1, or a
// present text fails as decode_len_bytes does.
Result<std::optional<std::string>> decode_option_string(LeReader& reader);

}  // namespace qz::launch
