// Starting the game as the player, like any program the player starts, and waiting for its end.
//
// How "quor.dat" runs is told by its first bytes, read from the descriptor the integrity check
// holds: "MZ" is a Windows program, run by the Wine runner (a build setting, "wine" looked up in
// the launcher's PATH) with the exe path as its one argument, in the prefix Wine itself picks
// ($WINEPREFIX, else ~/.wine: wine_prefix); just before that start the exe path must still name
// the held file (same device and inode, no link followed), since the runner opens it again by
// name. Anything else is executed from the held descriptor itself (execveat with AT_EMPTY_PATH),
// so what runs is exactly what was checked, whatever is renamed over the path meanwhile.
//
// The child gets:
//   - its environment: the game's pairs first, in their order, then each entry of the launcher's
//     environment whose name equals none of the pairs' names ignoring ASCII case (a name ends at
//     the first '=' that is not its first character);
//   - the game directory as its current directory;
//   - standard input, output and error of the launcher, and no other descriptor;
//   - default signal dispositions and an empty signal mask;
//   - a process group of its own, so a Ctrl-C for the launcher's terminal does not reach a game
//     that outlives the launcher.
// It is watched through a pidfd: its end can be awaited like any descriptor, and it is reaped by
// that pidfd (waitid P_PIDFD), never by a wait for any child.
//
// Threads: the start may run on any thread (the child is made with fork and runs only
// async-signal-safe calls until it executes the game). A GameProcess belongs to its owner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace qz::platform {

// How the game's process was started: the game file executed itself, or run through Wine. The
// Wine route carries the started file's identity, by which the link relay finds the game among
// the prefix's processes, and the prefix Wine uses (absent when neither $WINEPREFIX nor $HOME
// names one; Wine then refuses to start).
struct NativeRoute {
  bool operator==(const NativeRoute&) const = default;
};
struct WineRoute {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::optional<std::filesystem::path> prefix;
  bool operator==(const WineRoute&) const = default;
};
using StartRoute = std::variant<NativeRoute, WineRoute>;

// The runner the launcher was built with (QZ_WINE_RUNNER, "wine" unless set).
const std::vector<std::string>& default_wine_runner();

struct GameStartOptions {
  // The game directory joined with "quor.dat".
  std::filesystem::path exe_path;
  // The checked descriptor of exe_path, held by the caller (at least until the start returns).
  int exe_fd = -1;
  // The current directory of the game.
  std::filesystem::path game_dir;
  // The game's variables, (name, value), in their order.
  std::vector<std::pair<std::string, std::string>> env_pairs;
  // Runs a Windows program given as its last argument: the program (looked up in the launcher's
  // PATH unless it holds a '/') and its leading arguments.
  std::vector<std::string> wine_runner = default_wine_runner();
  // The launcher's environment as "NAME=value" entries; the process's own when absent.
  std::optional<std::vector<std::string>> launcher_env{};
  // A sandbox policy's ruleset (SandboxToken::restriction) the game starts inside; -1: none.
  int restriction = -1;
  // When set, called with the game's id while its process waits before running the game (or
  // Wine); the game runs when it answers true, else the start fails with ECANCELED
  // (ChildOptions::on_held).
  std::function<bool(pid_t)> on_held{};
};

// Why a start failed. `code` is the operating system's error code, `text` its message with the
// code, "Permission denied (os error 13)"; a runner that does not start is named first, "wine: No
// such file or directory (os error 2)". `replaced` is set (with no code) when the exe path no
// longer names the held file at the Wine route's start.
struct GameStartError {
  std::optional<int> code;
  std::string text;
  bool replaced = false;
  bool operator==(const GameStartError&) const = default;
};

// A started game. Destroying it closes the pidfd and leaves the process running (and, until
// the launcher ends, unreaped): the owner waits for it.
class GameProcess {
 public:
  GameProcess(GameProcess&&) noexcept = default;
  GameProcess& operator=(GameProcess&&) noexcept = default;

  pid_t pid() const { return pid_; }
  // Readable once the process has ended.
  int pidfd() const { return pidfd_.get(); }
  const StartRoute& route() const { return route_; }

  // Waits for the end (poll on the pidfd) and reaps it: the exit code, or 128 + the signal
  // number. Fails with the system's text. Once reaped, answers the same code again.
  Result<int> wait();
  // Reaps the process when it has ended: its code as wait gives it; nothing while it runs.
  std::optional<int> try_reap();

 private:
  friend std::expected<GameProcess, GameStartError> start_game_process(const GameStartOptions&);
  GameProcess(pid_t pid, UniqueFd pidfd, StartRoute route)
      : pid_(pid), pidfd_(std::move(pidfd)), route_(std::move(route)) {}

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  StartRoute route_;
  std::optional<int> exit_code_;
};

// The prefix Wine picks in the environment `env` ("NAME=value" entries), by wine_prefix's rule:
// an absolute $WINEPREFIX, else $HOME/.wine; none otherwise.
std::optional<std::filesystem::path> wine_prefix_in(const std::vector<std::string>& env);

// Whether the file behind `fd` is a Windows program (its first bytes "MZ"), or the errno of the
// read.
std::expected<bool, int> is_windows_program(int fd);

// Starts the game as described above (the child as platform/child_start.h makes it).
std::expected<GameProcess, GameStartError> start_game_process(const GameStartOptions& options);

// The environment the game gets: `pairs`, then the entries of `inherited` whose names match none
// of theirs ignoring ASCII case. Entries without '=' (past a leading one) are kept as they are.
std::vector<std::string> game_environment(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::vector<std::string>& inherited);

}  // namespace qz::platform
