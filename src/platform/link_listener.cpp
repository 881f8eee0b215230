/*
 * Serves a Unix stream socket at a path in a private folder and tells who connected to it. Binding
 * goes in a fixed order: check the folder, build the address, clear a stale socket away, then bind
 * and listen. The device and inode of the new file are kept, so that the destructor can tell its
 * own file from a later one at the same path. The listening socket does not block: the owner waits
 * on its descriptor, accepts, and then judges the peer by the credentials the kernel holds.
 */
#include "platform/link_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "platform/runtime_dir.h"

namespace qz::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> cannot_serve(const fs::path& path, std::string_view why) {
  return fail(fmt::format("cannot serve the game link at {}: {}", path.string(), why));
}

// Whether something listens at `address`: a connection is accepted into its backlog, or refused.
bool someone_listens(const sockaddr_un& address) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.valid())
    return false;
  int rc;
  do {
    rc = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // EAGAIN: a listener whose backlog is full is still a listener.
  return rc == 0 || errno == EAGAIN;
}

// Clears the way for binding at `path`: nothing there, or a stale socket of ours, removed.
Result<void> clear_the_way(const fs::path& path, const sockaddr_un& address) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link counts as something in the way and not as a
  // free path.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return {};
    return cannot_serve(path, errno_text(errno));
  }
  if (S_ISLNK(st.st_mode))
    return cannot_serve(path, "a symbolic link is in the way");
  if (!S_ISSOCK(st.st_mode))
    return cannot_serve(path, "a file that is not a socket is in the way");
  if (st.st_uid != ::geteuid())
    return cannot_serve(path, "a socket of another user is in the way");
  // Asked last, once the path is known to be a socket of this user: connecting would follow a
  // link. A successful probe leaves one connection in the other program's backlog, closed as soon
  // as the probe goes.
  if (someone_listens(address))
    return cannot_serve(path, "another program listens there");
  // ENOENT is fine here: the file went between the lstat and now, and the path is free.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return cannot_serve(path, errno_text(errno));
  return {};
}

}  // namespace

Result<LinkListener> LinkListener::bind(const fs::path& dir, std::string_view name) {
  const fs::path path = dir / std::string(name);
  if (Result<void> safe = check_private_dir(dir); !safe)
    return cannot_serve(path, safe.error());
  // Zeroed, so the path copied in below is already followed by its terminating NUL.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // A slash would lead out of the folder just checked, and an empty name would mean the folder
  // itself. The >= keeps one byte for the NUL: with the 108 bytes of Linux, a path of 107 fits and
  // one of 108 is refused.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      text.size() >= sizeof address.sun_path)
    return cannot_serve(path, "the name does not fit a socket address");
  std::memcpy(address.sun_path, text.data(), text.size());
  // This error already has the path and the prefix from cannot_serve, so it is passed on without a
  // second wrapping.
  if (Result<void> clear = clear_the_way(path, address); !clear)
    return std::unexpected(std::move(clear.error()));

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid())
    return cannot_serve(path, errno_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return cannot_serve(path, errno_text(errno));
  struct stat st;
  // From the bind on, the socket file exists and no LinkListener owns it yet, so a failure here
  // must remove it.
  if (::lstat(path.c_str(), &st) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(path.c_str());
    return cannot_serve(path, errno_text(err));
  }
  return LinkListener(std::move(fd), path, st.st_dev, st.st_ino);
}

// The exchange leaves the source with an empty path, which tells its destructor that it has no
// file to remove; a plain move does not promise an empty path.
LinkListener::LinkListener(LinkListener&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::exchange(other.path_, {})),
      dev_(other.dev_),
      ino_(other.ino_) {}

LinkListener::~LinkListener() {
  if (path_.empty())
    return;
  // Only the file bound here: never one that has since taken its place.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
}

std::optional<UniqueFd> LinkListener::accept() const {
  int fd;
  do {
    // On Linux an accepted socket does not inherit these flags from the listening one, so they are
    // given again.
    fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return std::nullopt;
  return UniqueFd(fd);
}

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return std::nullopt;
  return PeerCredentials{.pid = cred.pid, .uid = cred.uid};
}

bool peer_is_one_of(int fd, std::span<const pid_t> pids) {
  const std::optional<PeerCredentials> peer = peer_credentials(fd);
  // The process id alone is not enough, the user must match too. The kernel gives 0 for a peer it
  // cannot name in this process id namespace, so a 0 in `pids` must not match.
  return peer && peer->uid == ::geteuid() && peer->pid > 0 &&
         std::find(pids.begin(), pids.end(), peer->pid) != pids.end();
}

}  // namespace qz::platform
