#include "testing/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace qz::test {

std::optional<Child> spawn(const std::vector<std::string>& argv, bool with_stderr) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0)
    return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (with_stderr)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (failed) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  return Child{pid, in[1], out[0]};
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::nullopt;
    // Rounded up, so that the wait never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char c;
    if (::read(fd, &c, 1) != 1)
      return std::nullopt;
    if (c == '\n')
      return line;
    line += c;
  }
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 || std::chrono::steady_clock::now() > deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  auto child = spawn(argv);
  if (!child)
    throw std::runtime_error("failed to start " + argv[0]);
  child_ = *child;
}

void end_child(const Child& child) {
  ::close(child.in);
  ::close(child.out);
  // Only a child still running is killed: one the test has waited for already is gone, and its
  // process id may be another program's by now.
  int status = 0;
  if (::waitpid(child.pid, &status, WNOHANG) == 0) {
    ::kill(child.pid, SIGKILL);
    wait_exit(child.pid, std::chrono::seconds(10));
  }
}

PeerProcess::~PeerProcess() {
  ::kill(child_.pid, SIGTERM);
  int status = 0;
  ::waitpid(child_.pid, &status, 0);
  ::close(child_.in);
  ::close(child_.out);
}

std::string PeerProcess::read_line() {
  auto line = test::read_line(child_.out, std::chrono::seconds(90));
  if (!line)
    throw std::runtime_error("peer did not answer in time, or ended before its line");
  return *line;
}

void PeerProcess::write_line(std::string_view line) {
  std::string text = std::string(line) + "\n";
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(child_.in, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("cannot write to the peer's input");
    written += static_cast<size_t>(n);
  }
}

}  // namespace qz::test
