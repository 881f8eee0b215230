#include "launch/link_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "launch/testing/link_bytes.h"

namespace qz::launch {
namespace {

using testing::Bytes;
using testing::operator+;

struct Read {
  std::vector<Bytes> frames;
  Result<void> fed;
  Result<void> finished;
};

// Feeds `stream` in pieces of `piece` bytes (0: all at once).
Read read_stream(const Bytes& stream, size_t piece) {
  FrameReader reader;
  Read read;
  const auto on_frame = [&read](Bytes body) { read.frames.push_back(std::move(body)); };
  const size_t step = piece == 0 ? stream.size() : piece;
  for (size_t at = 0; at < stream.size() && read.fed; at += step) {
    const size_t n = std::min(step, stream.size() - at);
    read.fed = reader.feed(std::span(stream).subspan(at, n), on_frame);
  }
  read.finished = reader.finish();
  return read;
}

Bytes frame_of(const Bytes& body) {
  Result<Bytes> frame = encode_frame(body);
  EXPECT_TRUE(frame) << frame.error();
  return frame.value_or(Bytes{});
}

TEST(LinkFrame, LengthIsBigEndianBeforeTheBody) {
  EXPECT_EQ(frame_of(Bytes{}), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(frame_of(Bytes(30, 7)), (Bytes{0x00, 0x00, 0x00, 0x1E} + Bytes(30, 7)));
  const Bytes long_frame = frame_of(Bytes(0x10203, 1));
  EXPECT_EQ(long_frame.size(), 4u + 0x10203);
  EXPECT_EQ(Bytes(long_frame.begin(), long_frame.begin() + 4), (Bytes{0x00, 0x01, 0x02, 0x03}));
}

TEST(LinkFrame, AnySplitGivesTheSameFrames) {
  const std::vector<Bytes> bodies = {Bytes{1, 2, 3}, Bytes{}, Bytes(300, 0xAB), Bytes{9}};
  Bytes stream;
  for (const Bytes& body : bodies)
    stream = stream + frame_of(body);
  for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}}) {
    const Read read = read_stream(stream, piece);
    EXPECT_TRUE(read.fed) << piece;
    EXPECT_TRUE(read.finished) << piece;
    EXPECT_EQ(read.frames, bodies) << piece;
  }
}

TEST(LinkFrame, TheLimitIsEightMebibytes) {
  const Bytes largest(kMaxFrameBody, 0x5A);
  const Bytes frame = frame_of(largest);
  ASSERT_EQ(frame.size(), 4u + 8'388'608);
  // Announced in full but sent in part, it holds only what came.
  FrameReader partial;
  ASSERT_TRUE(partial.feed(std::span(frame).first(4 + 10), [](Bytes) {}));
  EXPECT_EQ(partial.held(), 4u + 10u);
  EXPECT_FALSE(partial.finish());
  const Read read = read_stream(frame, 1 << 20);
  ASSERT_TRUE(read.fed);
  ASSERT_EQ(read.frames.size(), 1u);
  EXPECT_EQ(read.frames[0], largest);

  const Result<Bytes> refused = encode_frame(Bytes(kMaxFrameBody + 1, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "frame length 8388609 above the limit of 8388608 bytes");
}

TEST(LinkFrame, ALengthAboveTheLimitFailsBeforeAnyBodyMemoryIsTaken) {
  for (const Bytes& length : {Bytes{0x00, 0x80, 0x00, 0x01}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
    FrameReader reader;
    int frames = 0;
    const auto on_frame = [&frames](Bytes) { ++frames; };
    ASSERT_TRUE(reader.feed(std::span(length).first(3), on_frame));
    const Result<void> fed = reader.feed(std::span(length).subspan(3), on_frame);
    ASSERT_FALSE(fed);
    EXPECT_TRUE(fed.error().starts_with("frame length ")) << fed.error();
    EXPECT_LE(reader.held(), 4u);
    // The stream stays refused: a valid frame after it is never handed out.
    EXPECT_FALSE(reader.feed(Bytes{0, 0, 0, 0}, on_frame));
    EXPECT_EQ(frames, 0);
  }
  const Read read = read_stream(Bytes{0x00, 0x80, 0x00, 0x01, 1, 2, 3}, 1);
  EXPECT_EQ(read.fed.error(), "frame length 8388609 above the limit of 8388608 bytes");
}

TEST(LinkFrame, AStreamEndingInsideAFrameIsAnError) {
  const Bytes whole = frame_of(Bytes{1, 2, 3});
  struct Case {
    Bytes stream;
    size_t frames;
    bool finished;
  };
  const Case cases[] = {
      {Bytes{}, 0, true},
      {whole, 1, true},
      {Bytes{0, 0}, 0, false},                // inside the length
      {Bytes{0, 0, 0, 3}, 0, false},          // after the length
      {Bytes{0, 0, 0, 3, 1, 2}, 0, false},    // inside the body
      {whole + Bytes{0, 0, 0, 1}, 1, false},  // a second frame begun
  };
  for (const Case& c : cases) {
    const Read read = read_stream(c.stream, 1);
    EXPECT_TRUE(read.fed);
    EXPECT_EQ(read.frames.size(), c.frames) << testing::hex(c.stream);
    EXPECT_EQ(read.finished.has_value(), c.finished) << testing::hex(c.stream);
    if (!c.finished) {
      EXPECT_EQ(read.finished.error(), "stream ended inside a frame");
    }
  }
}

}  // namespace
}  // namespace qz::launch
