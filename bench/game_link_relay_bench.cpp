// Round trips of the game link for a Windows game under Wine: the launcher sends a 64-byte
// GlobalMessage, the game's end answers it with a PlayerState, the launcher takes it from the
// session's queue. Measured through the relay (the game's named pipe, carried to the server's
// socket) beside the same mingw program reaching the server's socket straight with Linux's own
// system calls, in the same run. Prints the medians and what the relay adds.
//
//   game_link_relay_bench [round trips, default 2000]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launch/testing/link_server_harness.h"
#include "launch/testing/windows_end.h"
#include "platform/testing/wine_peer.h"
#include "testing/temp_dir.h"

namespace {

using namespace qz;
using namespace qz::launch;
using Clock = std::chrono::steady_clock;

// The median round trip in microseconds, or a negative number when the link failed.
double median_round_trip(testing::LinkServerHarness& server, testing::WindowsEnd& game, int count) {
  if (game.ask("recv") != "message tick")
    return -1;
  if (!game.tell("bench " + std::to_string(count)))
    return -1;
  const std::string text(64 - 10, 'm');  // 64 bytes of plaintext: id, length, text
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!server.queue_global(text) || !server.next_state())
      return -1;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (game.answer() != "done")
    return -1;
  std::sort(micros.begin(), micros.end());
  return micros[micros.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  TempDir dir;
  platform::testing::WinePeer wine(dir.path());
  if (const std::string why = wine.start(); !why.empty()) {
    std::fprintf(stderr, "game_link_relay_bench: %s\n", why.c_str());
    return 1;
  }
  const std::filesystem::path game_file = dir / "quor.dat";
  std::filesystem::copy_file(QZ_GAME_LINK_PIPE_CLIENT_EXE, game_file);
  struct stat started;
  if (::stat(game_file.c_str(), &started) != 0)
    return 1;

  double relayed = -1;
  {
    testing::WindowsEnd game(wine, game_file);
    testing::LinkServerHarness server;
    game.ask("mask " + testing::kMaskHex);
    game.ask("key " + testing::kSessionHex);
    auto socket = server.start(static_cast<uint32_t>(game.unix_pid()), std::nullopt,
                               WineRelay{.runner = {"wine"},
                                         .environment = wine.environment(),
                                         .program = QZ_LINK_RELAY_EXE,
                                         .device = started.st_dev,
                                         .inode = started.st_ino});
    if (socket && game.ask("connect") == "ok")
      relayed = median_round_trip(server, game, count);
  }
  double direct = -1;
  {
    testing::WindowsEnd game(wine, game_file);
    testing::LinkServerHarness server;
    game.ask("mask " + testing::kMaskHex);
    game.ask("key " + testing::kSessionHex);
    auto socket = server.start(static_cast<uint32_t>(game.unix_pid()), std::nullopt);
    if (socket && game.ask("socket " + socket->string()) == "ok")
      direct = median_round_trip(server, game, count);
  }
  wine.wait_for_server();  // before the prefix's folder goes
  if (relayed < 0 || direct < 0) {
    std::fprintf(stderr, "game_link_relay_bench: the link failed (%s)\n", wine.log_tail().c_str());
    return 1;
  }
  std::printf("game link round trip, 64-byte GlobalMessage answered by a PlayerState, %d each\n",
              count);
  std::printf("  through quor-link-relay.exe (named pipe): median %8.1f us\n", relayed);
  std::printf("  straight to the socket (same client):     median %8.1f us\n", direct);
  std::printf("  added by the relay:                              %8.1f us\n", relayed - direct);
  return 0;
}
