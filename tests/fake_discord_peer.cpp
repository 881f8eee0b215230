// A test-only program: the fake Discord of src/testing/fake_discord.h, listening at
// <folder>/discord-ipc-0, for the whole-launcher tests. Prints "listening" once the socket is
// there, then one line per frame it gets, "frame <connection> <opcode> <payload>", as they come;
// it runs until it is ended by a signal. Usage: fake_discord_peer <folder>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "testing/fake_discord.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fake_discord_peer <folder>\n", stderr);
    return 2;
  }
  qz::test::FakeDiscord discord(std::filesystem::path(argv[1]), 0);
  std::puts("listening");
  std::fflush(stdout);
  size_t printed = 0;
  for (;;) {
    using Frames = std::vector<qz::test::FakeDiscord::Frame>;
    if (!discord.wait_until([&](const Frames& frames) { return frames.size() > printed; },
                            std::chrono::hours(24)))
      continue;
    const Frames frames = discord.frames();
    for (; printed < frames.size(); ++printed)
      std::printf("frame %d %u %s\n", frames[printed].connection, frames[printed].opcode,
                  frames[printed].payload.c_str());
    std::fflush(stdout);
  }
}
