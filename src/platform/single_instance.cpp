#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "platform/runtime_dir.h"

namespace qz::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Peers the primary serves at once; a connection beyond them takes the place of the one that
// has waited longest.
constexpr size_t kMaxPeers = 256;
// Pause between attempts while another start holds the lock but does not listen yet.
constexpr std::chrono::milliseconds kRetryPause{2};

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0)
      return true;
    if (n == 0 || errno != EINTR)
      return false;
  }
}

// Writes all of `bytes` before the deadline; 0 or the errno of the failure (ETIMEDOUT).
int write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline))
      return ETIMEDOUT;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof(addr.sun_path))
    return fail(fmt::format("the socket path {} is too long ({} bytes, at most {})", s, s.size(),
                            sizeof(addr.sun_path) - 1));
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

uid_t peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return static_cast<uid_t>(-1);
  return cred.uid;
}

// The outcome of one attempt to hand over.
struct HandOver {
  bool done = false;
  bool retry = false;  // nobody listens (yet): worth another try while the lock is held
  std::string error{};
};

HandOver hand_over(const sockaddr_un& addr,
                   const fs::path& path,
                   const std::string& message,
                   Clock::time_point deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return {.error = fmt::format("cannot make a socket: {}", errno_text(errno))};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    return {.retry = err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR,
            .error = fmt::format("cannot reach the running launcher at {}: {}", path.string(),
                                 errno_text(err))};
  }
  // The socket must be our own user's: a listener of another user gets no command line.
  if (uid_t uid = peer_uid(fd.get()); uid != ::geteuid())
    return {.error = fmt::format("the socket {} is not ours (user {})", path.string(), uid)};
  if (int err = write_all(fd.get(), message, deadline); err != 0)
    return {.error = fmt::format("cannot hand the command line over: {}", errno_text(err))};
  uint8_t answer = 0;
  if (!wait_ready(fd.get(), POLLIN, deadline))
    return {.error = "the running launcher did not answer in time"};
  if (::recv(fd.get(), &answer, 1, MSG_DONTWAIT) != 1 || answer != kInstanceAck)
    return {.error = "the running launcher refused the command line"};
  return {.done = true};
}

// Puts a listening socket at `path`, replacing a socket file a dead primary left there.
Result<UniqueFd> listen_at(const sockaddr_un& addr, const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return fail(fmt::format("cannot listen at {}: something other than a socket is in the way",
                              path.string()));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(
          fmt::format("cannot remove the stale socket {}: {}", path.string(), errno_text(errno)));
  }
  // Non-blocking: the serving loop accepts until no connection is waiting.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0)
    return fail(fmt::format("cannot make a socket: {}", errno_text(errno)));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(fmt::format("cannot listen at {}: {}", path.string(), errno_text(errno)));
  // Nobody can connect before listen(), so the mode is right before the first peer comes.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 64) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return fail(fmt::format("cannot listen at {}: {}", path.string(), errno_text(err)));
  }
  return fd;
}

}  // namespace

PrimaryInstance::PrimaryInstance(int lock_fd,
                                 int listen_fd,
                                 int wake_fd,
                                 fs::path socket_path,
                                 std::chrono::milliseconds receive_timeout)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      socket_path_(std::move(socket_path)),
      receive_timeout_(receive_timeout) {
  struct stat st;
  if (::lstat(socket_path_.c_str(), &st) == 0) {
    socket_dev_ = st.st_dev;
    socket_ino_ = st.st_ino;
  }
}

PrimaryInstance::~PrimaryInstance() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  // Still under the lock, so no new primary can have put its own socket there; and only if
  // the file is still the one we made.
  struct stat st;
  if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ &&
      st.st_ino == socket_ino_)
    ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::close(lock_fd_);
}

void PrimaryInstance::serve() {
  thread_ = std::thread([this] { serve_loop(); });
}

void PrimaryInstance::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  for (SecondStart& start : kept_)
    handler_(std::move(start));
  kept_.clear();
}

void PrimaryInstance::deliver(SecondStart start) {
  std::lock_guard lock(mutex_);
  if (handler_)
    handler_(std::move(start));
  else
    kept_.push_back(std::move(start));
}

// One connection being served: the bytes so far, and until when it may send the rest.
struct PrimaryInstance::Peer {
  UniqueFd fd;
  Clock::time_point deadline;
  std::vector<uint8_t> bytes{};
  size_t expected = kInstanceHeaderBytes;  // the whole message, once the header is in
};

Result<std::optional<SecondStart>> PrimaryInstance::read_peer(Peer& peer) {
  uint8_t chunk[4096];
  for (;;) {
    size_t want = std::min(sizeof chunk, peer.expected - peer.bytes.size());
    ssize_t n = ::recv(peer.fd.get(), chunk, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      return std::nullopt;
    if (n <= 0)
      return fail("closed");
    peer.bytes.insert(peer.bytes.end(), chunk, chunk + n);
    if (peer.bytes.size() < peer.expected)
      continue;
    if (peer.expected == kInstanceHeaderBytes) {
      Result<uint32_t> len = decode_instance_header(
          std::span<const uint8_t, kInstanceHeaderBytes>(peer.bytes.data(), kInstanceHeaderBytes));
      if (!len)
        return fail(len.error());
      peer.expected += *len;
      if (*len > 0)
        continue;
    }
    Result<SecondStart> start =
        decode_second_start(std::span(peer.bytes).subspan(kInstanceHeaderBytes));
    if (!start)
      return fail(start.error());
    return std::optional(std::move(*start));
  }
}

bool PrimaryInstance::serve_peer(Peer& peer) {
  Result<std::optional<SecondStart>> read = read_peer(peer);
  if (!read)
    return true;
  if (!*read)
    return false;
  deliver(std::move(**read));
  // One byte always fits the socket's empty send buffer.
  (void)::send(peer.fd.get(), &kInstanceAck, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  return true;
}

void PrimaryInstance::serve_loop() {
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({pollfd{listen_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}});
    Clock::time_point next = Clock::time_point::max();
    for (const Peer& peer : peers) {
      fds.push_back(pollfd{peer.fd.get(), POLLIN, 0});
      next = std::min(next, peer.deadline);
    }
    int timeout = next == Clock::time_point::max() ? -1 : std::max(remaining_ms(next), 1);
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents != 0)
      return;

    // Serve the peers that sent something; drop those done, failed or out of time.
    const Clock::time_point now = Clock::now();
    std::vector<Peer> kept;
    for (size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      if (fds[i + 2].revents != 0 && serve_peer(peer))
        continue;
      if (now < peer.deadline)
        kept.push_back(std::move(peer));
    }
    peers = std::move(kept);

    if (fds[0].revents == 0)
      continue;
    for (;;) {
      UniqueFd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn.get() < 0) {
        // Out of descriptors or memory: give the system a moment rather than spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      }
      if (peer_uid(conn.get()) != ::geteuid())
        continue;
      // A second start sends its whole message as it connects: it is mostly served here.
      Peer peer{.fd = std::move(conn), .deadline = Clock::now() + receive_timeout_};
      if (serve_peer(peer))
        continue;
      // Peers stay in the order they came; the one waiting longest is the first to go.
      if (peers.size() >= kMaxPeers)
        peers.erase(peers.begin());
      peers.push_back(std::move(peer));
    }
  }
}

Result<std::unique_ptr<PrimaryInstance>> claim_single_instance(const InstanceOptions& options,
                                                               const SecondStart& self) {
  Result<fs::path> dir = options.dir.empty() ? user_runtime_dir() : fs::path(options.dir);
  if (!dir)
    return std::unexpected(std::move(dir.error()));
  if (!options.dir.empty()) {
    if (Result<void> ok = check_private_dir(*dir); !ok)
      return std::unexpected(std::move(ok.error()));
  }
  const fs::path socket_path = *dir / (options.identifier + ".sock");
  const fs::path lock_path = *dir / (options.identifier + ".lock");
  Result<sockaddr_un> addr = socket_address(socket_path);
  if (!addr)
    return std::unexpected(std::move(addr.error()));
  Result<std::string> message = encode_second_start(self);
  if (!message)
    return std::unexpected(std::move(message.error()));

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0)
    return fail(fmt::format("cannot open the lock {}: {}", lock_path.string(), errno_text(errno)));

  const Clock::time_point deadline = Clock::now() + options.answer_timeout;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
      if (wake.get() < 0)
        return fail(fmt::format("cannot make an event descriptor: {}", errno_text(errno)));
      Result<UniqueFd> listener = listen_at(*addr, socket_path);
      if (!listener)
        return std::unexpected(std::move(listener.error()));
      return std::unique_ptr<PrimaryInstance>(
          new PrimaryInstance(lock.release(), listener->release(), wake.release(), socket_path,
                              options.receive_timeout));
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text(errno)));
    // Another start holds the lock: it is the primary, or is about to listen, or is ending.
    HandOver h = hand_over(*addr, socket_path, *message, deadline);
    if (h.done)
      return nullptr;
    if (!h.retry || Clock::now() >= deadline)
      return fail(std::move(h.error));
    std::this_thread::sleep_for(kRetryPause);
  }
}

SecondStart current_start(int argc, char** argv) {
  SecondStart start;
  start.args.assign(argv, argv + argc);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec)
    start.cwd = cwd.string();
  return start;
}

}  // namespace qz::platform
