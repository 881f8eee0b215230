// The frames of the Discord desktop client's local IPC socket: an opcode (u32 little-endian), the
// payload's length (u32 little-endian), then the payload, a JSON text. What the client sends back
// is outside input: the reader holds at most one frame of at most kDiscordMaxReply bytes, and the
// handshake's reply is checked before anything is sent after it.
//
// Threads: pure functions; a reader belongs to one connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz::platform {

inline constexpr uint32_t kDiscordHandshake = 0;
inline constexpr uint32_t kDiscordFrame = 1;
inline constexpr uint32_t kDiscordClose = 2;
// The largest reply payload taken; a longer one ends the connection.
inline constexpr size_t kDiscordMaxReply = 64 * 1024;

struct DiscordFrame {
  uint32_t opcode = 0;
  std::string payload;
};

// The bytes of one frame.
std::vector<uint8_t> encode_discord_frame(uint32_t opcode, std::string_view payload);

// Splits a byte stream into frames.
class DiscordFrameReader {
 public:
  // Takes `bytes`; each frame they complete goes to `on_frame`, in order. Fails with
  // "Discord reply too long: {n} bytes" once a frame announces more than kDiscordMaxReply bytes
  // (the reader then takes nothing more).
  Result<void> feed(std::span<const uint8_t> bytes,
                    const std::function<void(DiscordFrame)>& on_frame);
  // Whether bytes of an unfinished frame are held.
  bool mid_frame() const { return !pending_.empty(); }

 private:
  std::vector<uint8_t> pending_;
  bool broken_ = false;
};

// Checks the reply to the handshake: an op 1 frame whose payload is a JSON object with "evt"
// "READY". Failures: "Discord closed the connection: {payload}" (op 2), "Discord sent opcode {n}",
// "Discord reply is not JSON: {reader's text}", "Discord refused the handshake: {payload}" (an
// "ERROR" event), "Discord reply is not READY".
Result<void> check_ready_reply(const DiscordFrame& reply);

}  // namespace qz::platform
