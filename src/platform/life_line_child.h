// A helper program that lives no longer than we want it to: its standard input is a "life line", a
// pipe whose only writing end we hold, so the helper learns that we are done (or gone, however we
// ended) when the pipe hangs up. The child is watched through a pidfd: its end can be awaited
// like any descriptor, and it is reaped by its own id, never by a wait for any child.
//
// Threads: a LifeLineChild belongs to its owner.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/child_start.h"
#include "platform/process.h"

namespace qz::platform {

class LifeLineChild {
 public:
  // Starts `options` (its standard input replaced by the life line). Fails as spawn_process, or
  // with the system's text when the pipe or the pidfd cannot be made (the child is then stopped).
  // With a `restriction` (a sandbox policy's ruleset, SandboxToken::restriction) the child starts
  // inside that policy, as child_start.h starts it.
  static Result<LifeLineChild> spawn(SpawnOptions options, int restriction = -1);

  LifeLineChild(LifeLineChild&& other) noexcept;
  LifeLineChild& operator=(LifeLineChild&&) = delete;
  // stop(kGrace) when still running.
  ~LifeLineChild();

  static constexpr std::chrono::milliseconds kGrace{2000};

  pid_t pid() const { return pid_; }
  // Readable once the child has ended.
  int pidfd() const { return pidfd_.get(); }
  // Whether the child has ended (it is then reaped).
  bool ended();
  // Hangs up the life line: the child is to end now.
  void hang_up() { life_line_.reset(); }
  // Hangs up the life line, gives the child `grace` to end, then kills it; reaps it.
  void stop(std::chrono::milliseconds grace);

 private:
  LifeLineChild(pid_t pid, UniqueFd pidfd, UniqueFd life_line)
      : pid_(pid), pidfd_(std::move(pidfd)), life_line_(std::move(life_line)) {}
  void reap();

  pid_t pid_ = -1;  // -1 once reaped
  UniqueFd pidfd_;
  UniqueFd life_line_;
};

}  // namespace qz::platform
