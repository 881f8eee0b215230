#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/errno_text.h"

namespace qz::platform {
namespace {

// A NULL-terminated char* array over `strings`, which must outlive it.
std::vector<char*> c_array(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings)
    out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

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
  int status = wait_for(*pid);
  if (status < 0)
    return fail(os_error_text(errno));
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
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
