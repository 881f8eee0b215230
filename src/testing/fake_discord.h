// For tests: a stand-in for the Discord desktop client's rich-presence socket, listening at
// `dir`/discord-ipc-{index}. It speaks the frames of that socket (u32 LE opcode, u32 LE length,
// JSON), answers a handshake with a READY event, answers every command frame with a reply that
// echoes its "cmd" and "nonce", answers a ping (op 3) with a pong (op 4), and records every frame
// it gets. Other answers to the handshake, for the failures a client must survive, are chosen by
// `Handshake`. Its own code, apart from the launcher's: an npm client checks it.
//
// Threads: it serves on a thread of its own; every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace qz::test {

class FakeDiscord {
 public:
  enum class Handshake {
    kReady,                 // op 1 {"cmd":"DISPATCH","data":{…},"evt":"READY","nonce":null}
    kSilent,                // nothing at all
    kClose,                 // op 2 {"code":4000,"message":"Invalid Client ID"}
    kError,                 // op 1 with "evt":"ERROR"
    kNotJson,               // op 1 "not json"
    kUnknownOpcode,         // op 7 with the READY payload
    kHuge,                  // op 1 with a payload of 10 MiB
    kCutMidFrame,           // the header of a 100-byte frame, 10 bytes of it, then the end
    kReadyThenStopReading,  // READY, then nothing more is read from that connection
  };

  struct Frame {
    int connection = 0;  // 1 for the first connection, and so on
    uint32_t opcode = 0;
    std::string payload;
  };

  FakeDiscord(const std::filesystem::path& dir, int index, Handshake handshake = Handshake::kReady);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  std::vector<Frame> frames() const;
  int connections() const;
  // How many connections have ended: the client's end of the stream seen, its close frame, or the
  // fake's own end of a cut frame.
  int ended() const;
  // Waits until `check` holds over the recorded frames; the bound only ends a wait for something
  // that never comes.
  bool wait_until(const std::function<bool(const std::vector<Frame>&)>& check,
                  std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
  // Waits until `count` connections have ended.
  bool wait_ended(int count, std::chrono::milliseconds bound = std::chrono::seconds(60)) const;

 private:
  struct Connection;
  void serve();
  void handle(Connection& connection, uint32_t opcode, std::string payload);
  void end(Connection& connection);

  const Handshake handshake_;
  std::filesystem::path path_;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Frame> frames_;
  int connections_ = 0;
  int ended_ = 0;
  std::thread thread_;
};

// The bytes of one frame of that socket.
std::string discord_frame(uint32_t opcode, const std::string& payload);

}  // namespace qz::test
