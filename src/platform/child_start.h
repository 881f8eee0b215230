// Starting the game, or the link relay that serves it, plainly or inside a sandbox policy. All
// that can allocate or fail in a way worth a text is done before the fork: the argument vector,
// the environment, the program's path, the ruleset. After the fork the child makes system calls
// only:
//   1. default signal dispositions, an empty signal mask;
//   2. standard input from `stdin_fd` when given (a relay's life line), standard output and error
//      to /dev/null when `quiet`;
//   3. every descriptor closed but 0-2, the held executable and the error pipe (close-on-exec);
//   4. a process group of its own;
//   5. with a ruleset: PR_SET_NO_NEW_PRIVS, then landlock_restrict_self (the ruleset is closed);
//   6. chdir to the working directory;
//   7. with a hold (`on_held`): a wait for the parent's word on a pipe of its own, so the parent
//      can make ready what the program will look for at once (the game link's socket, named with
//      the child's id) before the program runs; without the word the child ends;
//   8. exec: the held descriptor (execveat, AT_EMPTY_PATH) or the program's path.
// A step that fails writes its errno into the pipe and ends the child; the parent reaps it and
// answers that errno. A started child is watched through a pidfd; the parent sets its process
// group too, so the group is in place whichever side runs first.
//
// Threads: may be called from any thread; only the calling thread is copied into the child.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace qz::platform {

struct ChildOptions {
  std::vector<std::string> argv{};
  // The program's path; when empty, argv[0] names it: a path when it holds '/', else looked up in
  // the launcher's PATH.
  std::string program{};
  // The child's whole environment, "NAME=value" entries.
  std::vector<std::string> env{};
  // The child's working directory; ours when empty.
  std::filesystem::path cwd{};
  // When not -1, this descriptor is executed (argv[0] is then only the program's name).
  int exec_fd = -1;
  // When not -1, the child's standard input.
  int stdin_fd = -1;
  bool quiet = false;
  // The Landlock ruleset applied before the exec (SandboxToken::restriction); -1: none.
  int restriction = -1;
  // When set, called on the calling thread with the child's id while the child waits before its
  // exec; the child goes on to the exec when it answers true, else it ends and the start answers
  // ECANCELED.
  std::function<bool(pid_t)> on_held{};
};

struct StartedChild {
  pid_t pid = -1;
  UniqueFd pidfd;  // readable once the child has ended; the owner reaps it
};

// Starts the child as above, or answers the errno of the step that failed.
std::expected<StartedChild, int> start_child(const ChildOptions& options);

}  // namespace qz::platform
