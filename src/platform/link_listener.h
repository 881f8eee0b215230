// The game link's listening socket, in place of the named pipe the game's shim opens on Windows: a
// Unix socket file named like the pipe (the pipe-name prefix, then the game's process id) in the
// player's private runtime folder (runtime_dir.h), so no other user can reach, take or squat the
// name. A native game connects to it directly; a Windows game under Wine reaches it through the
// link relay, which connects on the game's behalf.
//
// The socket stays bound for the listener's life: each accepted connection is one pipe instance of
// the Windows server. Who connected is told by the kernel (SO_PEERCRED, taken at connect time), so
// a peer is let in only when it runs as this user and is the game (or the relay).
//
// Threads: a LinkListener belongs to its owner; the free functions have no shared state.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace qz::platform {

class LinkListener {
 public:
  // Listens on `dir`/`name`, non-blocking. `dir` must pass check_private_dir. A socket file of
  // this user that nobody listens on any more (left by a launcher that ended) is removed first;
  // anything else in its place fails the start, with "cannot serve the game link at {path}: "
  // and "a symbolic link is in the way", "a file that is not a socket is in the way", "a socket
  // of another user is in the way", "another program listens there", or the system's text.
  static Result<LinkListener> bind(const std::filesystem::path& dir, std::string_view name);

  LinkListener(LinkListener&& other) noexcept;
  LinkListener& operator=(LinkListener&&) = delete;
  // Stops listening and removes the socket file, if it is still the one bound here.
  ~LinkListener();

  // The listening socket, for waiting until a peer is there.
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // The next waiting connection (close-on-exec and non-blocking), or nothing when none waits or
  // the accept failed.
  std::optional<UniqueFd> accept() const;

 private:
  LinkListener(UniqueFd fd, std::filesystem::path path, dev_t dev, ino_t ino)
      : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino) {}
  UniqueFd fd_;
  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Who is at the other end of a connected Unix socket, as the kernel recorded it at connect time.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<PeerCredentials> peer_credentials(int fd);

// Whether the peer of `fd` runs as this process's user and is one of `pids`.
bool peer_is_one_of(int fd, std::span<const pid_t> pids);

}  // namespace qz::platform
