/*
 * Starts a child whose standard input is the reading end of a pipe, and stops it by closing the
 * writing end, with SIGKILL if it has not ended in time. Both ways of starting lead to one object
 * holding the pid, a pidfd to wait on and the writing end. ended() and stop() finish in reap(),
 * which sets pid_ to -1; with that value, also left behind by a move, later calls do nothing.
 */
#include "platform/life_line_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/errno_text.h"

namespace qz::platform {

namespace {

// Whether the process behind `pidfd` ended within `timeout` (0: it has ended already).
bool ends_within(int pidfd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Worked out again after each interrupted poll, so signals do not lengthen the wait. Rounding
    // up makes 0.4 ms left a 1 ms poll, not an early timeout.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd item{.fd = pidfd, .events = POLLIN, .revents = 0};
    // Clamped at 0 because a negative timeout would make poll wait forever.
    const int ready = ::poll(&item, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0)
      return true;
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

}  // namespace

Result<LifeLineChild> LifeLineChild::spawn(SpawnOptions options, int restriction) {
  int pipe_fds[2];
  // Close-on-exec keeps the writing end out of other programs started meanwhile; a copy there
  // would stop the pipe from hanging up.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return fail(os_error_text(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd life_line(pipe_fds[1]);
  if (restriction >= 0) {
    ChildOptions sandboxed{
        .argv = std::move(options.argv),
        .env = options.env ? std::move(*options.env) : std::vector<std::string>{},
        .stdin_fd = read_end.get(),
        .quiet = options.quiet,
        .restriction = restriction};
    if (!options.env) {
      for (char** entry = environ; *entry; ++entry)
        sandboxed.env.emplace_back(*entry);
    }
    std::expected<StartedChild, int> child = start_child(sandboxed);
    if (!child)
      return fail(os_error_text(child.error()));
    return LifeLineChild(child->pid, std::move(child->pidfd), std::move(life_line));
  }
  options.stdin_fd = read_end.get();
  Result<pid_t> pid = spawn_process(options);
  if (!pid)
    return std::unexpected(std::move(pid.error()));
  // Our child, not yet reaped: its id names no other process until we reap it. (Debian's C
  // library declares pidfd_open without C linkage, so the system call is made as is.)
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  LifeLineChild child(*pid, std::move(pidfd), std::move(life_line));
  if (!child.pidfd_.valid()) {
    // Saved first, since the system calls in stop() may overwrite errno.
    const int err = errno;
    child.stop(std::chrono::milliseconds(0));
    return fail(os_error_text(err));
  }
  return child;
}

// The source gets pid -1, so its destructor does not stop the child that has moved here.
LifeLineChild::LifeLineChild(LifeLineChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      life_line_(std::move(other.life_line_)) {}

LifeLineChild::~LifeLineChild() {
  stop(kGrace);
}

bool LifeLineChild::ended() {
  if (pid_ < 0)
    return true;
  if (!ends_within(pidfd_.get(), std::chrono::milliseconds(0)))
    return false;
  reap();
  return true;
}

void LifeLineChild::stop(std::chrono::milliseconds grace) {
  if (pid_ < 0)
    return;
  life_line_.reset();
  if (!pidfd_.valid() || !ends_within(pidfd_.get(), grace))
    ::kill(pid_, SIGKILL);
  reap();
}

void LifeLineChild::reap() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  life_line_.reset();
}

}  // namespace qz::platform
