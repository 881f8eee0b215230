// The game link's reading side on any bytes: the frame reader fed in pieces of any size, and the
// game-message decoder on every body (as a plaintext, since no fuzzed body passes the tag) and on
// the raw input. It must never crash nor hold more than one frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "launch/link_frame.h"
#include "launch/link_key.h"
#include "launch/link_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::launch;
  static LinkKey key{qz::AeadKey()};
  std::span<const uint8_t> input(data, size);
  (void)decode_game_message(input);
  if (input.empty())
    return 0;
  // The first byte sets the piece size (1 to 256), so every split gets its turn.
  const size_t piece = size_t{input[0]} + 1;
  input = input.subspan(1);
  FrameReader reader;
  const auto on_frame = [](std::vector<uint8_t> body) {
    (void)decode_game_message(body);
    (void)open_body(key, body);
  };
  while (!input.empty()) {
    const std::span<const uint8_t> next = input.first(std::min(piece, input.size()));
    input = input.subspan(next.size());
    const qz::Result<void> fed = reader.feed(next, on_frame);
    if (reader.held() > 4 + kMaxFrameBody)
      std::abort();
    if (!fed)
      break;
  }
  (void)reader.finish();
  return 0;
}
