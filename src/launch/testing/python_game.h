// For the link's tests: a game in a child process, the Python end of the link
// (tests/peers/game_link/game_link_peer.py, python3-cryptography) under the tests' mask and
// session key, driven line by line. It connects to the link's socket as a native game's shim does,
// so the server sees the child's own process id.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "launch/testing/link_bytes.h"
#include "launch/testing/link_server_harness.h"
#include "testing/child.h"
#include "testing/peers.h"

namespace qz::launch::testing {

class PythonGame {
 public:
  // Who waits for the child when the game goes: the game itself, which kills a child still
  // running, or a game session watching it, and then the game only closes its pipes (the child
  // ends as its input closes).
  enum class Reaper { kGame, kSession };

  explicit PythonGame(Reaper reaper = Reaper::kGame) : reaper_(reaper) {
    std::optional<test::Child> child =
        test::spawn({"/usr/bin/python3",
                     (test::source_dir() / "tests/peers/game_link/game_link_peer.py").string()});
    if (!child)
      throw std::runtime_error("the Python game end does not start");
    child_ = *child;
    EXPECT_EQ(ask("mask " + kMaskHex), "ok");
    EXPECT_EQ(ask("key " + kSessionHex), "ok");
  }
  ~PythonGame() {
    if (reaper_ == Reaper::kGame) {
      test::end_child(child_);
      return;
    }
    end();
    ::close(child_.out);
  }
  PythonGame(const PythonGame&) = delete;
  PythonGame& operator=(const PythonGame&) = delete;

  uint32_t pid() const { return static_cast<uint32_t>(child_.pid); }

  // Writes `line` and answers the game's reply, or "write failed" or "no answer".
  std::string ask(const std::string& line) {
    const std::string out = line + "\n";
    if (::write(child_.in, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
      return "write failed";
    return test::read_line(child_.out, kAnswer).value_or("no answer");
  }
  // Sends the plaintext as a frame under the game's key.
  void send(const Bytes& plaintext) {
    EXPECT_TRUE(ask("send " + hex(plaintext)).starts_with("sent ")) << hex(plaintext);
  }
  // Closes its input: it ends.
  void end() {
    if (child_.in >= 0)
      ::close(std::exchange(child_.in, -1));
  }

 private:
  // Bounds the wait for an answer only so that a game that never answers fails the test.
  static constexpr std::chrono::seconds kAnswer{60};

  Reaper reaper_;
  test::Child child_;
};

}  // namespace qz::launch::testing
