#include "platform/child_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/c_array.h"

namespace qz::platform {

namespace {

// The program `name` names: itself when it holds '/', else the first executable file of that
// name in the launcher's PATH; errno when there is none.
std::expected<std::string, int> program_path(const std::string& name) {
  if (name.empty())
    return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos)
    return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  int err = ENOENT;
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0)
        return candidate;
      err = EACCES;
    }
    if (colon == std::string_view::npos)
      break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(err);
}

// Tells the parent `err` and ends the child. Async-signal-safe.
[[noreturn]] void child_fails(int pipe_fd, int err) {
  while (::write(pipe_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Closes every descriptor but 0-2 and those in `keep` (unsorted, -1 for none). Async-signal-safe.
bool close_all_but(std::array<int, 4> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned next = 3;
  for (const int fd : keep) {
    if (fd < static_cast<int>(next))
      continue;
    if (static_cast<unsigned>(fd) > next && ::syscall(SYS_close_range, next, fd - 1, 0) != 0)
      return false;
    next = static_cast<unsigned>(fd) + 1;
  }
  return ::syscall(SYS_close_range, next, UINT_MAX, 0) == 0;
}

// The child's side, after the fork: system calls only.
[[noreturn]] void run_child(const ChildOptions& options,
                            const char* program,
                            char* const* argv,
                            char* const* envp,
                            int error_pipe,
                            int hold_pipe) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, &default_action, nullptr);  // SIGKILL and SIGSTOP refuse: no matter
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (options.stdin_fd >= 0 && ::dup2(options.stdin_fd, STDIN_FILENO) < 0)
    child_fails(error_pipe, errno);
  if (options.quiet) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
      child_fails(error_pipe, errno);
  }
  // The held executable stays open up to the exec only.
  if (options.exec_fd >= 0 && ::fcntl(options.exec_fd, F_SETFD, FD_CLOEXEC) != 0)
    child_fails(error_pipe, errno);
  if (!close_all_but({options.exec_fd, error_pipe, options.restriction, hold_pipe}))
    child_fails(error_pipe, errno);
  if (::setpgid(0, 0) != 0)
    child_fails(error_pipe, errno);
  if (options.restriction >= 0) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_landlock_restrict_self, options.restriction, 0) != 0)
      child_fails(error_pipe, errno);
    ::close(options.restriction);
  }
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
    child_fails(error_pipe, errno);
  if (hold_pipe >= 0) {
    char word = 0;
    ssize_t got;
    while ((got = ::read(hold_pipe, &word, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1)
      child_fails(error_pipe, ECANCELED);
    ::close(hold_pipe);
  }
  if (options.exec_fd >= 0)
    ::syscall(SYS_execveat, options.exec_fd, "", argv, envp, AT_EMPTY_PATH);
  else
    ::execve(program, argv, envp);
  child_fails(error_pipe, errno);
}

}  // namespace

std::expected<StartedChild, int> start_child(const ChildOptions& options) {
  if (options.argv.empty())
    return std::unexpected(EINVAL);
  std::string program = options.program;
  if (options.exec_fd < 0 && program.empty()) {
    std::expected<std::string, int> found = program_path(options.argv[0]);
    if (!found)
      return std::unexpected(found.error());
    program = std::move(*found);
  }
  const std::vector<char*> argv = c_array(options.argv);
  const std::vector<char*> envp = c_array(options.env);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::unexpected(errno);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  // The hold: the child reads its word from hold_read; closing hold_write without it ends the
  // child. A socket pair, so a word to a child already gone raises no SIGPIPE.
  UniqueFd hold_read;
  UniqueFd hold_write;
  if (options.on_held) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fds) != 0)
      return std::unexpected(errno);
    hold_read.reset(pipe_fds[0]);
    hold_write.reset(pipe_fds[1]);
  }

  const pid_t pid = ::fork();
  if (pid < 0)
    return std::unexpected(errno);
  if (pid == 0)
    run_child(options, program.c_str(), argv.data(), envp.data(), write_end.get(), hold_read.get());

  ::setpgid(pid, pid);
  write_end.reset();
  hold_read.reset();
  // Our child, not yet reaped: its id names no other process until we reap it.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int pidfd_error = errno;
  if (hold_write.valid()) {
    const char word = 1;
    if (pidfd.valid() && options.on_held(pid)) {
      while (::send(hold_write.get(), &word, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
      }
    }
    hold_write.reset();
  }
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(read_end.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (got == 0 && pidfd.valid())
    return StartedChild{.pid = pid, .pidfd = std::move(pidfd)};
  if (!pidfd.valid()) {
    ::kill(pid, SIGKILL);
    child_error = pidfd_error;
  } else if (got != static_cast<ssize_t>(sizeof child_error)) {
    child_error = EIO;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(child_error);
}

}  // namespace qz::platform
