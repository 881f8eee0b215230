/*
 * Starts the game and collects its exit code. The start builds the child's environment, reads the
 * held file's first two bytes to choose between running it directly and through Wine, and gives
 * the chosen form to start_child. The resulting GameProcess owns the pidfd, on which wait blocks
 * before leaving the reaping to try_reap. The exit code is stored at the reap, because the system
 * gives it out only once.
 */
#include "platform/game_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "platform/child_start.h"

extern char** environ;

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// The name of an environment entry: up to the first '=' that is not its first character.
std::string_view entry_name(std::string_view entry) {
  // Searching from the second character keeps a leading '=' in the name: "=C:=C:\x" is named
  // "=C:", not the empty string.
  const size_t eq = entry.find('=', 1);
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  // environ itself may be null, for instance after clearenv, hence the first test.
  for (char** entry = environ; entry && *entry; ++entry)
    out.emplace_back(*entry);
  return out;
}

// The value of PATH in `env`, or the C library's default search path.
std::string search_path(const std::vector<std::string>& env) {
  for (const std::string& entry : env) {
    if (entry.starts_with("PATH="))
      return entry.substr(5);
  }
  return "/bin:/usr/bin";
}

// Where `program` runs from: itself when it holds a '/', else the first executable regular file
// of that name in `path`'s folders (an empty folder is the current one). ENOENT when none.
std::expected<std::string, int> find_program(const std::string& program, const std::string& path) {
  if (program.empty())
    return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos)
    return program;
  int last_error = ENOENT;
  // The bound is <= so that an empty last folder counts: "/a:" gives "/a" and then, with start at
  // 3, the empty folder that stands for the current one. An empty path likewise searches the
  // current folder once.
  for (size_t start = 0; start <= path.size();) {
    const size_t colon = std::min(path.find(':', start), path.size());
    std::string dir = path.substr(start, colon - start);
    start = colon + 1;
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    // A file that is there but may not be executed does not end the search; a later folder can
    // still win. If none does, the caller hears "Permission denied" rather than "No such file".
    last_error = EACCES;
  }
  return std::unexpected(last_error);
}

GameStartError os_failure(int code, std::string_view named = {}) {
  std::string text = os_error_text(code);
  if (!named.empty())
    text = std::string(named) + ": " + text;
  return GameStartError{.code = code, .text = std::move(text)};
}

int wait_status_code(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED)
    return info.si_status;
  // The process was ended by a signal and si_status holds its number: SIGKILL, 9, gives 137, as a
  // shell reports it.
  return 128 + info.si_status;
}

}  // namespace

std::optional<fs::path> wine_prefix_in(const std::vector<std::string>& env) {
  const auto value = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const std::string& entry : env) {
      // The '=' must follow the name directly, so WINEPREFIX_OLD=/x is not taken for WINEPREFIX.
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
        return std::string_view(entry).substr(name.size() + 1);
    }
    return std::nullopt;
  };
  if (const auto prefix = value("WINEPREFIX"); prefix && !prefix->empty()) {
    // A relative WINEPREFIX gives no prefix at all; it does not fall back to HOME, as an empty one
    // does.
    if (prefix->front() != '/')
      return std::nullopt;
    return fs::path(*prefix);
  }
  if (const auto home = value("HOME"); home && home->starts_with('/'))
    return fs::path(*home) / ".wine";
  return std::nullopt;
}

std::expected<bool, int> is_windows_program(int fd) {
  char magic[2] = {};
  // Reads at offset 0 without moving the descriptor's own position, which its holder may share. A
  // file shorter than two bytes is not an error and counts as not Windows.
  const ssize_t got = ::pread(fd, magic, sizeof magic, 0);
  if (got < 0)
    return std::unexpected(errno);
  return got == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

const std::vector<std::string>& default_wine_runner() {
  static const std::vector<std::string> runner = QZ_WINE_RUNNER;
  return runner;
}

std::vector<std::string> game_environment(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::vector<std::string>& inherited) {
  std::vector<std::string> out;
  out.reserve(pairs.size() + inherited.size());
  for (const auto& [name, value] : pairs)
    out.push_back(name + "=" + value);
  for (const std::string& entry : inherited) {
    const std::string_view name = entry_name(entry);
    bool replaced = false;
    // Compared without regard to case, so a pair named Path also drops the inherited PATH, and the
    // game does not get the two side by side.
    for (const auto& pair : pairs)
      replaced = replaced || equal_ignoring_ascii_case(name, pair.first);
    if (!replaced)
      out.push_back(entry);
  }
  return out;
}

std::expected<GameProcess, GameStartError> start_game_process(const GameStartOptions& options) {
  const std::vector<std::string> inherited =
      options.launcher_env ? *options.launcher_env : own_environment();
  // For the child only: the runner and the prefix below are looked up in inherited, so the game's
  // pairs do not influence them.
  const std::vector<std::string> env = game_environment(options.env_pairs, inherited);

  // The route, from the held file's first bytes.
  const std::expected<bool, int> is_windows = is_windows_program(options.exe_fd);
  if (!is_windows)
    return std::unexpected(os_failure(is_windows.error()));
  const bool windows = *is_windows;

  StartRoute route = NativeRoute{};
  std::vector<std::string> args;
  std::string program;
  if (windows) {
    if (options.wine_runner.empty())
      return std::unexpected(os_failure(ENOENT, "wine"));
    std::expected<std::string, int> found =
        find_program(options.wine_runner[0], search_path(inherited));
    if (!found)
      return std::unexpected(os_failure(found.error(), options.wine_runner[0]));
    program = *found;
    args = options.wine_runner;
    args.push_back(options.exe_path.string());
    struct stat held, named;
    if (::fstat(options.exe_fd, &held) != 0)
      return std::unexpected(os_failure(errno));
    // The runner opens the file by name, so the name must still lead to the checked file. With
    // AT_SYMLINK_NOFOLLOW a link put in its place shows its own inode and fails the comparison,
    // even when it points to the held file. A path that is gone counts as replaced too.
    if (::fstatat(AT_FDCWD, options.exe_path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      return std::unexpected(GameStartError{.code = std::nullopt, .text = {}, .replaced = true});
    route = WineRoute{.device = static_cast<uint64_t>(held.st_dev),
                      .inode = static_cast<uint64_t>(held.st_ino),
                      .prefix = wine_prefix_in(inherited)};
  } else {
    // The path serves only as argv[0] here; program stays empty and the file is executed through
    // exec_fd below.
    args = {options.exe_path.string()};
  }

  std::expected<StartedChild, int> child =
      start_child(ChildOptions{.argv = std::move(args),
                               .program = std::move(program),
                               .env = env,
                               .cwd = options.game_dir,
                               .exec_fd = windows ? -1 : options.exe_fd,
                               .restriction = options.restriction,
                               .on_held = options.on_held});
  // Through Wine it is the runner that was to be executed, so the error names it; the direct route
  // gives the bare system text.
  if (!child)
    return std::unexpected(windows ? os_failure(child.error(), options.wine_runner[0])
                                   : os_failure(child.error()));
  return GameProcess(child->pid, std::move(child->pidfd), std::move(route));
}

Result<int> GameProcess::wait() {
  if (exit_code_)
    return *exit_code_;
  for (;;) {
    pollfd item{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
    // Waits without a time limit; a signal that interrupts the poll only starts it again.
    const int ready = ::poll(&item, 1, -1);
    if (ready > 0)
      break;
    if (ready < 0 && errno != EINTR)
      return fail(os_error_text(errno));
  }
  // The pidfd is readable, so the process has ended and the reap does not block. If there is still
  // no code to collect, as when the child was already reaped elsewhere, the answer is ECHILD's
  // text.
  if (std::optional<int> code = try_reap())
    return *code;
  return fail(os_error_text(ECHILD));
}

std::optional<int> GameProcess::try_reap() {
  if (exit_code_)
    return exit_code_;
  siginfo_t info;
  // With WNOHANG, waitid also returns 0 while the process still runs; si_pid left at zero is what
  // tells that case from a finished one.
  std::memset(&info, 0, sizeof info);
  int rc;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc != 0 || info.si_pid == 0)
    return std::nullopt;
  // Kept because the process is gone after this: a second waitid would find no child, so later
  // calls answer from here.
  exit_code_ = wait_status_code(info);
  return exit_code_;
}

}  // namespace qz::platform
