// For tests and benchmarks: a program started with pipes to its standard input and output, read
// line by line against a deadline. `Child` is the bare pipes and process id; `PeerProcess` owns
// one and ends it with SIGTERM when it goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::test {

struct Child {
  pid_t pid = -1;
  int in = -1;   // writes to the child's standard input
  int out = -1;  // reads the child's standard output
};

// Starts `argv` (argv[0] a path, or found on PATH) with its standard input and output on pipes;
// nothing when it cannot start. The caller closes the descriptors and waits for the child. With
// `with_stderr` the child's standard error goes into the output pipe too.
std::optional<Child> spawn(const std::vector<std::string>& argv, bool with_stderr = false);
// The next line of output, without its newline; nothing at the end of the output or once
// `timeout` has passed.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout);
// The exit status (128 + the signal number when a signal ended it); nothing if the program still
// runs after `timeout`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);
// Closes the child's pipes and, when it still runs, kills it with SIGKILL and waits for it (at
// most 10 s): the end of a child a test is done with, however the test went.
void end_child(const Child& child);
// Polls `check` until it holds or `timeout` passes; answers whether it held. The default bound
// only ends a wait for something that never comes, on a machine however busy.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A peer program for the length of a test. Throws std::runtime_error when it cannot start.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv);
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Ends the program with SIGTERM and waits for it.
  ~PeerProcess();

  // The next line of the program's output, waiting at most 90 s for it (a Node peer starting
  // beside a whole parallel suite can take over half a minute); throws when none comes.
  std::string read_line();
  // Writes `line` and a newline to the program's input; throws when it cannot.
  void write_line(std::string_view line);

 private:
  Child child_;
};

}  // namespace qz::test
