// For the link's tests and benchmark under Wine: a Windows program of a WinePeer's prefix (the
// game's end over the named pipe, tests/game_link/game_link_pipe_client.cpp), driven line by line.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch/testing/link_bytes.h"
#include "platform/testing/wine_peer.h"
#include "testing/child.h"

namespace qz::launch::testing {

// A Windows program of the prefix, driven line by line.
class WindowsEnd {
 public:
  WindowsEnd(const platform::testing::WinePeer& wine, const std::filesystem::path& program) {
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    for (const std::string& variable : wine.environment())
      argv.push_back(variable);
    argv.insert(argv.end(), {"wine", program.string()});
    std::optional<test::Child> child = test::spawn(argv);
    if (!child)
      throw std::runtime_error("wine does not start");
    child_ = *child;
  }
  ~WindowsEnd() { test::end_child(child_); }
  WindowsEnd(const WindowsEnd&) = delete;
  WindowsEnd& operator=(const WindowsEnd&) = delete;

  // Its Unix process id: env and the wine script hand their process on by exec.
  pid_t unix_pid() const { return child_.pid; }

  // Writes `line` and reads the answer.
  std::string ask(const std::string& line) { return tell(line) ? answer() : "write failed"; }
  // The next line of output, without a Windows line end.
  std::string answer() {
    std::string line = test::read_line(child_.out, std::chrono::minutes(2)).value_or("no answer");
    if (line.ends_with('\r'))
      line.pop_back();
    return line;
  }
  // Writes a line without waiting for its answer.
  bool tell(const std::string& line) {
    const std::string out = line + "\n";
    return ::write(child_.in, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  }
  // Sends the plaintext as a frame under the program's key: true when it was written.
  bool send(const Bytes& plaintext) { return ask("send " + hex(plaintext)) == "sent"; }

 private:
  test::Child child_;
};

}  // namespace qz::launch::testing
