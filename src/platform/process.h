// Starting other programs: posix_spawn with an argument vector, never through a shell, so no
// argument is ever read as shell syntax. The child gets default signal dispositions and an
// empty signal mask whatever the calling thread has, and no descriptor of ours but standard
// input, output and error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace qz::platform {

struct SpawnOptions {
  // argv[0] is the program: a path when it contains '/', else looked up in the launcher's PATH.
  std::vector<std::string> argv;
  // The child's whole environment as "NAME=value" entries; the launcher's own when absent.
  std::optional<std::vector<std::string>> env{};
  // The child's standard input: this descriptor of ours when it is not -1, else our own.
  int stdin_fd = -1;
  // Standard output and error go to /dev/null.
  bool quiet = false;
};

// Starts the program and gives its process id; the caller must wait for it (waitpid).
// Failures are the operating system's text, "No such file or directory (os error 2)" for a
// program that is not there; callers say what they were starting.
Result<pid_t> spawn_process(const SpawnOptions& options);

// Starts the program and waits for it to end. Gives its exit status, or 128 + the signal
// number when a signal ended it. Failures as spawn_process.
Result<int> run_process(const SpawnOptions& options);

// run_process with a limit: a program still running `timeout` after its start is killed
// (SIGKILL; what it started itself runs on) and gives 128 + 9. The wait goes through a pidfd, so
// it never takes another child's status. Fails as spawn_process, or with the system's text when
// the wait itself fails (the program is then killed).
Result<int> run_process_for(const SpawnOptions& options, std::chrono::milliseconds timeout);

// Starts the program and lets it run on its own: nobody waits for it but a background thread
// that reaps it when it ends, so it never lingers as a zombie. Failures as spawn_process.
Result<void> spawn_detached(const SpawnOptions& options);

}  // namespace qz::platform
