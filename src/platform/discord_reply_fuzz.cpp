// Feeds arbitrary bytes to the reader of the Discord socket's frames, in pieces of the size the
// first byte says, as a client on the socket could send them, and checks each frame as the
// handshake's reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/discord_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::platform;
  if (size == 0)
    return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  std::span<const uint8_t> in(data + 1, size - 1);
  DiscordFrameReader reader;
  for (size_t at = 0; at < in.size(); at += piece) {
    const auto fed =
        reader.feed(in.subspan(at, std::min(piece, in.size() - at)), [](DiscordFrame frame) {
          if (frame.payload.size() > kDiscordMaxReply)
            __builtin_trap();
          (void)check_ready_reply(frame);
        });
    if (!fed)
      break;
  }
  return 0;
}
