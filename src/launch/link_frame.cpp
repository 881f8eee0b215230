#include "launch/link_frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace qz::launch {

namespace {

std::string too_long(uint64_t length) {
  return fmt::format("frame length {} above the limit of {} bytes", length, kMaxFrameBody);
}

}  // namespace

Result<std::vector<uint8_t>> encode_frame(std::span<const uint8_t> body) {
  if (body.size() > kMaxFrameBody)
    return fail(too_long(body.size()));
  std::vector<uint8_t> frame(4 + body.size());
  const auto length = static_cast<uint32_t>(body.size());
  for (size_t i = 0; i < 4; ++i)
    frame[i] = static_cast<uint8_t>(length >> (8 * (3 - i)));
  if (!body.empty())
    std::memcpy(frame.data() + 4, body.data(), body.size());
  return frame;
}

Result<void> FrameReader::feed(std::span<const uint8_t> bytes, const OnFrame& on_frame) {
  if (broken_)
    return fail(too_long(broken_length_));
  while (!bytes.empty() || (in_body_ && body_.size() == body_length_)) {
    if (!in_body_) {
      const size_t n = std::min(bytes.size(), header_.size() - header_filled_);
      std::memcpy(header_.data() + header_filled_, bytes.data(), n);
      header_filled_ += n;
      bytes = bytes.subspan(n);
      if (header_filled_ < header_.size())
        break;
      const uint32_t length = (uint32_t{header_[0]} << 24) | (uint32_t{header_[1]} << 16) |
                              (uint32_t{header_[2]} << 8) | uint32_t{header_[3]};
      if (length > kMaxFrameBody) {
        broken_ = true;
        broken_length_ = length;
        return fail(too_long(length));
      }
      body_length_ = length;
      body_.clear();
      in_body_ = true;
      continue;
    }
    const size_t n = std::min(bytes.size(), body_length_ - body_.size());
    if (body_.size() + n > body_.capacity()) {
      // Grow by doubling, but never past the announced length: memory follows the bytes that
      // came, so a peer announcing a large frame and sending little makes us hold little.
      body_.reserve(
          std::min<size_t>(body_length_, std::max(2 * body_.capacity(), body_.size() + n)));
    }
    body_.insert(body_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (body_.size() < body_length_)
      break;
    std::vector<uint8_t> body = std::move(body_);
    body_ = {};
    header_filled_ = 0;
    in_body_ = false;
    on_frame(std::move(body));
  }
  return {};
}

Result<void> FrameReader::finish() const {
  if (header_filled_ > 0)
    return fail("stream ended inside a frame");
  return {};
}

}  // namespace qz::launch
