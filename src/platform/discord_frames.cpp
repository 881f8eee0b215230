/*
 * Packs and unpacks length-prefixed frames and judges the handshake's reply. The reader gathers
 * bytes in one buffer across calls, first the eight header bytes and then the payload, so frames
 * may arrive split or joined in any way. An oversized length marks the reader broken for good, as
 * the stream has no later point at which to find the next header.
 */
#include "platform/discord_frames.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"

namespace qz::platform {

namespace {

constexpr size_t kHeader = 8;

// Built byte by byte, so neither the host's byte order nor the alignment of `at` matters: 02 01 00
// 00 gives 258. The casts come before the shifts, because a byte promoted to int could overflow
// when shifted by 24.
uint32_t u32_at(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A payload as it may stand in a failure text: at most 200 bytes of it.
std::string excerpt(std::string_view payload) {
  return std::string(payload.substr(0, 200));
}

}  // namespace

std::vector<uint8_t> encode_discord_frame(uint32_t opcode, std::string_view payload) {
  std::vector<uint8_t> out;
  out.reserve(kHeader + payload.size());
  put_u32(out, opcode);
  put_u32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<void> DiscordFrameReader::feed(std::span<const uint8_t> bytes,
                                      const std::function<void(DiscordFrame)>& on_frame) {
  size_t at = 0;
  while (!broken_ && at < bytes.size()) {
    // Only the header is gathered before its length is checked, so a long announced frame never
    // makes the reader hold more than one permitted frame.
    const size_t want = pending_.size() < kHeader ? kHeader : kHeader + u32_at(&pending_[4]);
    const size_t take = std::min(want - pending_.size(), bytes.size() - at);
    pending_.insert(pending_.end(), bytes.begin() + at, bytes.begin() + at + take);
    at += take;
    if (pending_.size() == kHeader) {
      const uint32_t length = u32_at(&pending_[4]);
      if (length > kDiscordMaxReply) {
        broken_ = true;
        pending_.clear();
        return fail(fmt::format("Discord reply too long: {} bytes", length));
      }
    }
    // Also true straight after the header when the length is 0, so an empty payload gives a frame
    // without waiting for more bytes.
    if (pending_.size() >= kHeader && pending_.size() == kHeader + u32_at(&pending_[4])) {
      DiscordFrame frame{.opcode = u32_at(pending_.data()),
                         .payload = std::string(pending_.begin() + kHeader, pending_.end())};
      // Cleared before the callback, so mid_frame() is already false inside it.
      pending_.clear();
      on_frame(std::move(frame));
    }
  }
  // Reached by calls made after the one that found the long frame. They take no bytes and fail
  // again.
  if (broken_)
    return fail(std::string("Discord reply too long"));
  return {};
}

Result<void> check_ready_reply(const DiscordFrame& reply) {
  if (reply.opcode == kDiscordClose)
    return fail("Discord closed the connection: " + excerpt(reply.payload));
  if (reply.opcode != kDiscordFrame)
    return fail(fmt::format("Discord sent opcode {}", reply.opcode));
  Result<nlohmann::json> value = json::parse<nlohmann::json>(reply.payload);
  if (!value)
    return fail("Discord reply is not JSON: " + value.error());
  if (!value->is_object())
    return fail(std::string("Discord reply is not READY"));
  // An "evt" that is not a string compares unequal to both words, so null or a number ends as "not
  // READY".
  const auto evt = value->find("evt");
  if (evt != value->end() && *evt == "ERROR")
    return fail("Discord refused the handshake: " + excerpt(reply.payload));
  if (evt == value->end() || *evt != "READY")
    return fail(std::string("Discord reply is not READY"));
  return {};
}

}  // namespace qz::platform
