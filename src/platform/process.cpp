#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "platform/c_array.h"

namespace qz::platform {
namespace {

// Spawn attributes that reset every signal to its default and unblock them all in the child.
class CleanSignals {
 public:
  CleanSignals() {
    ::posix_spawnattr_init(&attr_);
    sigset_t all, none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  CleanSignals(const CleanSignals&) = delete;
  CleanSignals& operator=(const CleanSignals&) = delete;
  ~CleanSignals() { ::posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return status;
}

Result<int> exit_code(int status) {
  if (status < 0)
    return fail(os_error_text(errno));
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Waits until the process behind `pidfd` has ended or `deadline` has passed: true when it ended,
// false at the deadline; the errno of a failed poll.
std::expected<bool, int> wait_until(int pidfd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd item{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&item, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
    if (ready > 0)
      return true;
    if (ready < 0 && errno != EINTR)
      return std::unexpected(errno);
  }
}

}  // namespace

Result<pid_t> spawn_process(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv[0].empty())
    return fail(os_error_text(EINVAL));
  std::vector<char*> argv = c_array(options.argv);
  std::vector<char*> envp;
  if (options.env)
    envp = c_array(*options.env);
  CleanSignals attr;
  // Libraries do not all open their descriptors close-on-exec (libcurl's sockets and wake-up
  // pair are not), so the child closes every descriptor above standard error itself.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (options.stdin_fd >= 0)
    ::posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, STDIN_FILENO);
  if (options.quiet) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, argv[0], &actions, attr.get(), argv.data(),
                           options.env ? envp.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0)
    return fail(os_error_text(err));
  return pid;
}

Result<int> run_process(const SpawnOptions& options) {
  Result<pid_t> pid = spawn_process(options);
  if (!pid)
    return std::unexpected(std::move(pid.error()));
  return exit_code(wait_for(*pid));
}

Result<int> run_process_for(const SpawnOptions& options, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Result<pid_t> pid = spawn_process(options);
  if (!pid)
    return std::unexpected(std::move(pid.error()));
  // Our child, not yet waited for: its process id names no other process until we reap it.
  // (Debian's C library declares pidfd_open without C linkage, so the system call is made as is.)
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  std::expected<bool, int> ended =
      pidfd.valid() ? wait_until(pidfd.get(), deadline) : std::unexpected(errno);
  if (!ended || !*ended)
    ::kill(*pid, SIGKILL);
  const int status = wait_for(*pid);
  if (!ended)
    return fail(os_error_text(ended.error()));
  return exit_code(status);
}

Result<void> spawn_detached(const SpawnOptions& options) {
  Result<pid_t> pid = spawn_process(options);
  if (!pid)
    return std::unexpected(std::move(pid.error()));
  try {
    std::thread([child = *pid] { wait_for(child); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program runs all the same and is reaped when we exit.
  }
  return {};
}

}  // namespace qz::platform
