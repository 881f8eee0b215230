// The framing of the game link, the same both ways: a u32 big-endian body length, then the body
// (one sealed message). A body is at most 8,388,608 bytes. A larger announced length, and a stream
// that ends inside a frame, break the framing: the connection ends.
//
// Threads: encode_frame is a pure function; a FrameReader belongs to the one connection (and
// thread) that reads the stream.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"

namespace qz::launch {

inline constexpr uint32_t kMaxFrameBody = 8'388'608;

// The length field and `body`. Fails for a body above kMaxFrameBody.
Result<std::vector<uint8_t>> encode_frame(std::span<const uint8_t> body);

// Cuts a byte stream into frame bodies, whatever pieces the stream arrives in. It holds at most
// one partial frame; a body's memory is taken only once its announced length is within the limit,
// and grows with the bytes that arrive, never past that length.
class FrameReader {
 public:
  using OnFrame = std::function<void(std::vector<uint8_t> body)>;

  // Takes the next bytes of the stream and hands every body they complete to `on_frame`, in
  // order. Fails with "frame length {n} above the limit of 8388608 bytes" when a length above the
  // limit is announced; the reader then refuses everything that follows.
  Result<void> feed(std::span<const uint8_t> bytes, const OnFrame& on_frame);

  // At the end of the stream: fails with "stream ended inside a frame" when a frame (its length
  // field or its body) was begun and not finished.
  Result<void> finish() const;

  // The bytes of the frame in progress (length field and body) this reader holds.
  size_t held() const { return header_filled_ + body_.capacity(); }

 private:
  std::array<uint8_t, 4> header_{};
  size_t header_filled_ = 0;
  std::vector<uint8_t> body_;
  size_t body_length_ = 0;
  bool in_body_ = false;
  bool broken_ = false;
  uint32_t broken_length_ = 0;
};

}  // namespace qz::launch
